// CONTRACT.COM: the shared table of Files cases (contract_table.h) on the
// DOS backend, each case's setup made with plain requests; the transcript
// goes to C:\CONTRACT.TXT once all have run, that of the file name parses
// to C:\PARSE.TXT. Then the System, Video, Keyboard and console read cases
// (contract_system.h, contract_video.h, contract_keys.h) into
// C:\SYSTEM.TXT, VIDEO.TXT, KEYS.TXT and CONSOLE.TXT; the keys come from
// KEYFEED.COM, which runs this program. Ends with status 0, or 1 when a
// transcript could not be written whole. The cases that DOSBox departs in
// run on every other DOS (and on DOSBox too with any command tail,
// "CONTRACT ALL", to show each departure). Off DOSBox, each case's name
// goes to port E9h as it begins (qemu's debug console), so that a run that
// hangs names its case.
#include "platform/dos/dos_machine.h"
#include "tests/dos/contract_keys.h"
#include "tests/dos/contract_system.h"
#include "tests/dos/contract_table.h"
#include "tests/dos/contract_video.h"

namespace {

using kelm::realdos::Offset;
using kelm::realdos::Registers;
using kelm::realdos::Request;
namespace table = kelm::contract_table;

// 3Bh: makes `path` the current directory of its drive.
void ChangeDirectory(const char* path) {
  Registers r = Request(0x3B);
  r.dx = Offset(path);
  kelm_int21(&r);
}

class DosRunner final : public table::Machine {
 public:
  DosRunner(kelm::Files& files, kelm::Video& video, bool all)
      : files_(files), video_(video), all_(all) {}
  kelm::Files& files() override { return files_; }
  std::uint8_t ConsoleColumn() override { return video_.GetCursor().column; }
  void MakeSetup(const table::Setup& setup) override {
    // CON and the standard handles are the console already.
    if (setup.kind == table::Setup::Kind::kConsole ||
        setup.kind == table::Setup::Kind::kStandardConsole) {
      return;
    }
    if (setup.kind == table::Setup::Kind::kDirectory) {
      Registers r = Request(0x39);
      r.dx = Offset(setup.path);
      kelm_int21(&r);
      return;
    }
    if (setup.kind == table::Setup::Kind::kCurrentDirectory) {
      // 3Bh takes a path of its own: the one from the root is built here.
      static char path[68];
      path[0] = 'C';
      path[1] = ':';
      path[2] = '\\';
      std::size_t n = 3;
      for (const char* c = setup.path; *c != 0 && n + 1 < sizeof path; ++c) path[n++] = *c;
      path[n] = 0;
      ChangeDirectory(path);
      return;
    }
    Registers create = Request(0x3C);
    create.dx = Offset(setup.path);
    kelm_int21(&create);
    if (create.carry()) return;
    const std::uint16_t handle = create.ax;
    Registers write = Request(0x40);
    write.bx = handle;
    write.cx = static_cast<std::uint16_t>(table::Length(setup.bytes));
    write.dx = Offset(setup.bytes);
    kelm_int21(&write);
    Registers close = Request(0x3E);
    close.bx = handle;
    kelm_int21(&close);
    if (setup.kind == table::Setup::Kind::kReadOnlyFile) {
      Registers attributes = Request(0x43, 0x01);
      attributes.cx = 0x01;
      attributes.dx = Offset(setup.path);
      kelm_int21(&attributes);
    }
  }
  bool IsDosBox() const override { return !all_; }

 private:
  kelm::Files& files_;
  kelm::Video& video_;
  bool all_;
};

// The System cases: a program is a .COM of five bytes that ends with its
// status (mov ax, 4Cxxh; int 21h).
class DosSystemRunner final : public table::system_table::Machine {
 public:
  DosSystemRunner(kelm::realdos::DosMachine& dos, bool all) : dos_(dos), all_(all) {}
  kelm::System& system() override { return dos_.system(); }
  kelm::Files& files() override { return dos_.machine().files; }
  void MakeSetup(const table::system_table::Setup& setup) override {
    if (setup.kind == table::system_table::Setup::Kind::kDirectory) {
      Registers r = Request(0x39);
      r.dx = Offset(setup.name);
      kelm_int21(&r);
      return;
    }
    const kelm::Byte program[] = {0xB8, setup.status, 0x4C, 0xCD, 0x21};
    const kelm::DosResult created = files().Create(setup.name, 0);
    if (!created.ok()) return;
    const auto handle = static_cast<std::uint16_t>(created.value);
    static_cast<void>(files().Write(handle, program, sizeof program));
    static_cast<void>(files().Close(handle));
  }
  bool IsDosBox() const override { return !all_; }

 private:
  kelm::realdos::DosMachine& dos_;
  bool all_;
};

// The Video cases: the teletype is the console output. The BIOS is a VGA's
// (DOSBox's, qemu's) unless the command tail asks for every case.
class DosVideoRunner final : public table::video_table::Machine {
 public:
  DosVideoRunner(kelm::realdos::DosMachine& dos, bool all, bool tail)
      : dos_(dos), all_(all), vga_(!tail) {}
  kelm::Video& video() override { return dos_.machine().video; }
  void Teletype(kelm::Byte character) override { dos_.system().ConsoleOutput(character); }
  kelm::Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return dos_.machine().keyboard.ReadBiosByte(segment, offset);
  }
  bool IsDosBox() const override { return !all_; }
  bool IsVga() const override { return vga_; }

 private:
  kelm::realdos::DosMachine& dos_;
  bool all_;
  bool vga_;
};

// The Keyboard and console read cases: the keys are the feeder's.
class DosKeysRunner final : public table::keys_table::Machine {
 public:
  DosKeysRunner(kelm::realdos::DosMachine& dos, bool all) : dos_(dos), all_(all) {}
  kelm::Keyboard* keyboard() override { return &dos_.machine().keyboard; }
  kelm::Files* files() override { return &dos_.machine().files; }
  void FlushKeyboard() override { dos_.system().FlushKeyboard(); }
  void Type(const kelm::KeyCode*) override {}
  bool IsDosBox() const override { return !all_; }

 private:
  kelm::realdos::DosMachine& dos_;
  bool all_;
};

// DOSBox's DOS is not in the PC's memory: its INT 21h entry is a stub in
// the BIOS's segment F000h, where a DOS's own entry is in low memory.
bool OnDosBox() {
  Registers r = Request(0x35, 0x21);
  kelm_int21(&r);
  return r.es >= 0xF000;
}

bool tracing = false;

// The name of the case that begins, to port E9h.
void Trace(const char* table_name, const char* name) {
  if (!tracing) return;
  const char* const parts[] = {table_name, " ", name, "\n"};
  for (const char* text : parts) {
    for (; *text != 0; ++text) asm volatile("outb %0, $0xE9" : : "a"(*text));
  }
}

table::Transcript transcript;

// Writes the transcript to a new file at `path`; false when it is not
// written whole.
bool Keep(kelm::Files& files, const char* path) {
  const kelm::DosResult out = files.Create(path, 0);
  if (!out.ok()) return false;
  const auto handle = static_cast<std::uint16_t>(out.value);
  const kelm::DosResult wrote =
      files.Write(handle, reinterpret_cast<const kelm::Byte*>(transcript.data()),
                  static_cast<std::uint16_t>(transcript.size()));
  const bool closed = files.Close(handle).ok();
  return !transcript.full() && wrote.ok() && wrote.value == transcript.size() && closed;
}

}  // namespace

extern "C" void kelm_dos_main() {
  kelm::realdos::DosMachine dos;
  dos.system().Version();
  const bool on_dosbox = OnDosBox();
  const bool tail = dos.system().CommandTail()[0] != 0;
  tracing = !on_dosbox;
  DosRunner runner(dos.machine().files, dos.machine().video, !on_dosbox || tail);
  for (std::size_t i = 0; i < table::kCaseCount; ++i) {
    Trace("files", table::kCases[i].name);
    table::RunCase(runner, i, transcript);
    ChangeDirectory("C:\\");  // each case starts at the root, as on a fresh machine
  }
  bool whole = Keep(dos.machine().files, "C:\\CONTRACT.TXT");
  transcript = table::Transcript();
  Trace("parse", "all");
  table::RunParseCases(dos.system(), transcript, runner.IsDosBox());
  whole = Keep(dos.machine().files, "C:\\PARSE.TXT") && whole;

  const bool all = !runner.IsDosBox();
  transcript = table::Transcript();
  DosSystemRunner system_runner(dos, all);
  for (std::size_t i = 0; i < table::system_table::kCaseCount; ++i) {
    Trace("system", table::system_table::kCases[i].name);
    table::system_table::RunCase(system_runner, i, transcript);
  }
  whole = Keep(dos.machine().files, "C:\\SYSTEM.TXT") && whole;

  transcript = table::Transcript();
  DosVideoRunner video_runner(dos, all, tail);
  for (std::size_t i = 0; i < table::video_table::kCaseCount; ++i) {
    Trace("video", table::video_table::kCases[i].name);
    table::video_table::RunCase(video_runner, i, transcript);
  }
  dos.machine().video.SetMode(3);
  whole = Keep(dos.machine().files, "C:\\VIDEO.TXT") && whole;

  namespace keys = table::keys_table;
  DosKeysRunner keys_runner(dos, all);
  transcript = table::Transcript();
  for (std::size_t i = 0; i < keys::kKeyCaseCount; ++i) {
    Trace("keys", keys::kKeyCases[i].name);
    keys::RunCase(keys_runner, keys::kKeyCases[i], transcript);
  }
  whole = Keep(dos.machine().files, "C:\\KEYS.TXT") && whole;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < keys::kConsoleCaseCount; ++i) {
    Trace("console", keys::kConsoleCases[i].name);
    keys::RunCase(keys_runner, keys::kConsoleCases[i], transcript);
  }
  whole = Keep(dos.machine().files, "C:\\CONSOLE.TXT") && whole;
  dos.system().Terminate(whole ? 0 : 1);
}
