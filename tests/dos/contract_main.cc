// CONTRACT.COM: the shared table of Files cases (contract_table.h) on the
// DOS backend, each case's setup made with plain requests; the transcript
// goes to C:\CONTRACT.TXT once all have run, that of the file name parses
// to C:\PARSE.TXT. Ends with status 0, or 1 when
// the transcript could not be written whole. With any command tail
// ("CONTRACT ALL") the cases that DOSBox departs in run as well, to show
// each departure.
#include "platform/dos/dos_machine.h"
#include "tests/dos/contract_table.h"

namespace {

using kelm::realdos::Offset;
using kelm::realdos::Registers;
using kelm::realdos::Request;
namespace table = kelm::contract_table;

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
  DosRunner runner(dos.machine().files, dos.machine().video, dos.system().CommandTail()[0] != 0);
  for (std::size_t i = 0; i < table::kCaseCount; ++i) table::RunCase(runner, i, transcript);
  bool whole = Keep(dos.machine().files, "C:\\CONTRACT.TXT");
  transcript = table::Transcript();
  table::RunParseCases(dos.system(), transcript, runner.IsDosBox());
  whole = Keep(dos.machine().files, "C:\\PARSE.TXT") && whole;
  dos.system().Terminate(whole ? 0 : 1);
}
