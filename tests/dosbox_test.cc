// KELM.COM in DOSBox against build/kelm on a terminal, key for key: the
// same keys reach KELM.COM through the BIOS keyboard (KEYFEED.COM serves
// INT 16h from a file and saves the 80 x 25 text memory and the cursor each
// time the program waits for a key, and once after its end) and reach
// build/kelm through a pseudo-terminal whose screen a terminal emulator
// (libvterm) keeps. Every saved screen must hold the same characters with
// the cursor at the same place, on a colour and on a monochrome display.
//
// A "group" of keys is typed at once, when the program waits for a key and
// has read all of the last group: one key per group is typing slowly, a
// longer group is type-ahead.
#include <gtest/gtest.h>

#if KELM_HAVE_VTERM
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/format_utility.h"
#include "platform/host/terminal/cp437.h"
#include "platform/sim/sim_pc.h"
#include "services/program.h"
#include "tests/support/pty_session.h"
#include "tests/support/run_dir.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr std::size_t kCellBytes = 2 * std::size_t{kRows} * std::size_t{kColumns};
constexpr std::size_t kScreenRecord = kCellBytes + 4;

// A key as the BIOS gives it to KELM.COM and as a terminal sends it.
struct Key {
  std::uint16_t bios;
  const char* terminal;
};

const Key kEnter{0x1C0D, "\r"};
const Key kLeft{0x4B00, "\x1b[D"};
const Key kBackspace{0x0E08, "\x7f"};
const Key kCtrlC{0x2E03, "\x03"};
const Key kSpace{0x3920, " "};
const Key kOne{0x0231, "1"};
const Key kTwo{0x0332, "2"};
const Key kThree{0x0433, "3"};
const Key kFour{0x0534, "4"};
const Key kFive{0x0635, "5"};
const Key kSeven{0x0837, "7"};
const Key kLetterA{0x1E61, "a"};
const Key kHome{0x4700, "\x1b[H"};
const Key kEnd{0x4F00, "\x1b[F"};
const Key kInsert{0x5200, "\x1b[2~"};
const Key kDelete{0x5300, "\x1b[3~"};
const Key kEscape{0x011B, "\x1b"};
const Key kCtrlT{0x1414, "\x14"};

using Group = std::vector<Key>;

struct Scenario {
  const char* name;
  std::vector<Group> groups;
  // With standard input redirected from a file of these bytes, and no keys.
  std::string input = {};
  // With standard output redirected to a file, which must then hold the
  // same bytes.
  bool output_to_file = false;
};

// The menu, the echo of an entry and the end; an edit with Left and
// Backspace, typed slowly and typed ahead; invalid entries, which scroll
// the screen; the break report and its pause; the other editing keys.
const std::vector<Scenario> kScenarios = {
    {"entry_echoed_then_printing_complete", {{kThree}, {kEnter}}},
    {"edit_with_left_and_backspace", {{kOne}, {kTwo}, {kLeft}, {kBackspace}, {kEnter}}},
    {"edit_typed_ahead", {{kOne, kTwo, kLeft, kBackspace, kEnter}}},
    {"invalid_entries_then_valid",
     {{kSeven, kEnter}, {kLetterA}, {kEnter}, {kEnter}, {kFive}, {kEnter}}},
    {"break_report_and_its_pause", {{kFour}, {kCtrlC}, {kSpace}}},
    // Home, End, Delete, insert mode, Esc (the line erased) and the
    // function-key label line on the bottom row, on and off.
    {"editing_keys_and_the_label_line",
     {{kOne, kTwo, kThree},
      {kHome},
      {kDelete},
      {kEnd},
      {kLeft, kInsert, kFour},
      {kCtrlT},
      {kEscape},
      {kCtrlT},
      {kSeven},
      {kEnter},
      {kTwo, kEnter}}},
    // Standard input from a file, the dialogue on the screen: the end
    // screen keeps the echoed entries and the report.
    {"redirected_input_that_ends_before_its_cr", {}, "7\r\n1"},
    {"redirected_input_with_a_ctrl_c_byte", {}, "3\x03"},
    // Keys at the keyboard, standard output to a file.
    {"keys_with_the_output_to_a_file",
     {{kSeven}, {kEnter}, {kOne, kTwo}, {kBackspace}, {kEnter}},
     "",
     true},
};

// What a screen showed at one moment (DOSBox's text memory as KEYFEED saved it,
// or the Linux build's terminal as the terminal model holds it): its rows of
// text and the cursor.
struct ShownScreen {
  std::u32string rows[kRows];
  int cursor_row = 0;
  int cursor_column = 0;
};

std::string Show(const ShownScreen& screen) {
  std::string text;
  for (int r = 0; r < kRows; ++r) {
    std::string line;
    for (const char32_t c : screen.rows[r]) {
      char utf8[4];
      line.append(utf8, kelm::host::EncodeUtf8(c, utf8));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += (r < 10 ? " " : "") + std::to_string(r) + "|" + line + "\n";
  }
  text += "cursor " + std::to_string(screen.cursor_row) + "," +
          std::to_string(screen.cursor_column) + "\n";
  return text;
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// A DOS batch file: each line ended CR LF.
std::string Batch(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// Runs `argv` with `environment` and waits at most `seconds` for it; the
// exit status, or -1 when it had to be killed.
int RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const fs::path& directory, int seconds) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& e : environment) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  const std::string log = (directory / "dosbox.log").string();
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (!kelm::test::WaitForExitOrKill(pid, seconds * 1000, &status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string list = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = list.find(':', start);
    const std::string dir = list.substr(start, end == std::string::npos ? end : end - start);
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// The screens that KEYFEED saved: cells of code page 437 and the cursor.
std::vector<ShownScreen> ReadDosScreens(const fs::path& file) {
  const std::string bytes = kelm::test::ReadAll(file.string());
  std::vector<ShownScreen> screens;
  for (std::size_t at = 0; at + kScreenRecord <= bytes.size(); at += kScreenRecord) {
    ShownScreen screen;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        const int cell = r * kColumns + c;
        const auto code = static_cast<kelm::Byte>(bytes[at + 2 * static_cast<std::size_t>(cell)]);
        screen.rows[r] += code == 0 ? U' ' : kelm::host::Cp437ToUnicode(code);
      }
    }
    screen.cursor_row = static_cast<kelm::Byte>(bytes[at + kCellBytes]);
    screen.cursor_column = static_cast<kelm::Byte>(bytes[at + kCellBytes + 1]);
    screens.push_back(screen);
  }
  return screens;
}

// build/kelm on a pseudo-terminal of 80 x 25, its output kept by a terminal
// emulator, which also answers the terminal queries.
class KelmOnTerminal {
 public:
  // `input` and `output`: files for standard input and output ("" for the
  // terminal).
  KelmOnTerminal(const std::vector<std::string>& environment, const std::string& input,
                 const std::string& output)
      : vt_(vterm_new(kRows, kColumns)) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &KelmOnTerminal::Reply, this);
    const std::string binary = std::string(KELM_BINARY_DIR) + "/kelm";
    std::vector<const char*> env;
    for (const std::string& entry : environment) env.push_back(entry.c_str());
    env.push_back(nullptr);
    session_.on_output = [this](const char* bytes, std::size_t length) {
      vterm_input_write(vt_, bytes, length);
    };
    session_.Start(kRows, kColumns, [&] {
      if (!input.empty()) {
        const int fd = open(input.c_str(), O_RDONLY);
        if (fd < 0 || dup2(fd, 0) < 0) _exit(126);
        close(fd);
      }
      if (!output.empty()) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
        close(fd);
      }
      const char* argv[] = {"kelm", nullptr};
      execve(binary.c_str(), const_cast<char* const*>(argv), const_cast<char* const*>(env.data()));
    });
  }
  // The session ends (the child killed and reaped) after the terminal
  // model is gone; the model is only fed from its reads.
  ~KelmOnTerminal() { vterm_free(vt_); }

  bool started() const { return session_.pid() > 0; }

  // Reads until kelm has written nothing to the terminal or to `output`
  // (its redirected standard output, if any) for a while: it waits for a
  // key.
  void WaitUntilQuiet(const fs::path& output) {
    const auto end = Clock::now() + std::chrono::seconds(10);
    auto last_change = Clock::now();
    bool any = false;
    std::uintmax_t size = 0;
    while (Clock::now() < end) {
      const kelm::test::PtyRead got = Read(50);
      if (got == kelm::test::PtyRead::kGone) return;
      std::error_code ignored;
      const std::uintmax_t now = output.empty() ? 0 : fs::file_size(output, ignored);
      if (got == kelm::test::PtyRead::kData || (now != size && now != std::uintmax_t(-1))) {
        size = now;
        any = true;
        last_change = Clock::now();
        continue;
      }
      const auto quiet = Clock::now() - last_change;
      if (quiet >= milliseconds(any ? 400 : 2000)) return;
    }
  }
  void Type(const Group& group) {
    std::string bytes;
    for (const Key& key : group) bytes += key.terminal;
    EXPECT_TRUE(session_.Type(bytes));
  }
  // Waits for the end, reading what is left.
  void Finish() {
    int status = 0;
    if (!session_.Wait(15000, &status)) return;
    while (Read(100) == kelm::test::PtyRead::kData) {
    }
  }
  ShownScreen Snapshot() const {
    ShownScreen screen;
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kColumns; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        screen.rows[r] += cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
      }
    }
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
    screen.cursor_row = pos.row;
    screen.cursor_column = pos.col;
    return screen;
  }

 private:
  kelm::test::PtyRead Read(int timeout_ms) { return session_.Read(timeout_ms); }
  static void Reply(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<KelmOnTerminal*>(user);
    (void)!write(self->session_.master(), bytes, length);
  }

  VTerm* vt_;
  VTermScreen* screen_;
  kelm::test::PtySession session_;
};

std::string KeyFile(const Scenario& scenario) {
  std::string bytes;
  for (const Group& group : scenario.groups) {
    for (const Key& key : group) {
      bytes += static_cast<char>(key.bios & 0xFF);
      bytes += static_cast<char>(key.bios >> 8);
    }
    bytes += "\xFF\xFF";
  }
  return bytes;
}

// The machines DOSBox plays: a colour display (mode 3, text memory at
// B800h) and a monochrome one (mode 7, B000h). The Linux build's screen is
// the same for both.
const char* const kMachines[] = {"svga_s3", "hercules"};

// One DOSBox session of `machine` in `session`, whose folder e/ is drive E:
// with the programs of the DOS build, and E:\RUN.BAT the `batch` lines.
void RunDosBox(const fs::path& session, const char* machine,
               const std::vector<std::string>& batch) {
  const fs::path dos_build = fs::path(KELM_BINARY_DIR) / "dos";
  const fs::path programs = session / "e";
  fs::create_directories(programs);
  for (const char* name : {"KELM.COM", "KELMCMD.COM", "KEYFEED.COM", "FAULT21.COM"}) {
    fs::copy_file(dos_build / name, programs / name);
  }
  WriteFile(programs / "RUN.BAT", Batch(batch));
  WriteFile(session / "dosbox.conf", std::string("[sdl]\noutput=surface\n[dosbox]\nmachine=") +
                                         machine +
                                         "\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                                         "[speaker]\npcspeaker=false\n[autoexec]\nmount e \"" +
                                         programs.string() + "\"\ne:\ncall RUN.BAT\nexit\n");
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
  environment.emplace_back("SDL_VIDEODRIVER=dummy");
  environment.emplace_back("SDL_AUDIODRIVER=dummy");
  ASSERT_EQ(
      RunProgram({"dosbox", "-conf", (session / "dosbox.conf").string(), "-noconsole", "-exit"},
                 environment, session, 60),
      0)
      << kelm::test::ReadAll((session / "dosbox.log").string());
}

// The screen test's session: for each scenario, D: its keys, input and
// screens, C: its drive C:.
void RunScenarios(const fs::path& session, const char* machine) {
  std::vector<std::string> batch = {"@echo off", "set COMSPEC=E:\\KELMCMD.COM"};
  for (std::size_t i = 0; i < kScenarios.size(); ++i) {
    const fs::path d = session / ("d" + std::to_string(i));
    const fs::path c = session / ("c" + std::to_string(i));
    fs::create_directories(d);
    fs::create_directories(c);
    WriteFile(d / "KEYS.BIN", KeyFile(kScenarios[i]));
    std::string run = "E:\\KEYFEED.COM E:\\KELM.COM";
    if (!kScenarios[i].input.empty()) {
      WriteFile(d / "IN.TXT", kScenarios[i].input);
      run += " < D:\\IN.TXT";
    }
    if (kScenarios[i].output_to_file) run += " > D:\\OUT.TXT";
    batch.insert(batch.end(), {"mount d \"" + d.string() + "\"", "mount c \"" + c.string() + "\"",
                               "c:", run, "e:", "mount -u c", "mount -u d"});
  }
  RunDosBox(session, machine, batch);
}

// A report's address is each machine's own: on DOS the real return point of
// the failing call, which depends on where DOS loaded KELM.COM
// (tests/dos/memory.sh checks it), elsewhere a fixed one for each call
// site. `text` with the address's digits masked, its form kept; the first
// address into `address` unless that is null.
std::string Unplaced(const std::string& text, std::string* address) {
  static const std::regex placed(" at address ([0-9A-F]{4}:[0-9A-F]{4})");
  std::smatch match;
  if (address != nullptr && std::regex_search(text, match, placed)) *address = match[1];
  return std::regex_replace(text, placed, " at address SSSS:OOOO");
}

TEST(DosScreenTest, KelmComInDosBoxShowsWhatTheLinuxBuildShows) {
  const fs::path dos_build = fs::path(KELM_BINARY_DIR) / "dos";
  if (!OnPath("dosbox")) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  if (!fs::exists(dos_build / "KELM.COM") || !fs::exists(dos_build / "KEYFEED.COM")) {
    GTEST_SKIP() << "the DOS build was skipped (apt-get install g++-multilib)";
  }
  kelm::test::RunDir dir;
  const fs::path root = dir.path();
  for (const char* machine : kMachines) {
    RunScenarios(root / machine, machine);
    if (HasFatalFailure()) return;
  }

  // The Linux side: the same interpreter as E:\KELMCMD.COM.
  const fs::path linux_e = root / "linux_e";
  fs::create_directories(linux_e);
  fs::create_symlink(fs::path(KELM_BINARY_DIR) / "kelm-command", linux_e / "KELMCMD.COM");

  for (std::size_t i = 0; i < kScenarios.size(); ++i) {
    const Scenario& scenario = kScenarios[i];
    SCOPED_TRACE(scenario.name);
    const fs::path linux_c = root / ("linux_c" + std::to_string(i));
    fs::create_directories(linux_c);
    const fs::path input = root / ("linux_in" + std::to_string(i));
    WriteFile(input, scenario.input);
    const fs::path output = root / ("linux_out" + std::to_string(i));
    KelmOnTerminal kelm(
        {"TERM=xterm", "LANG=C.UTF-8", "PATH=/usr/bin:/bin", "KELM_DRIVE_C=" + linux_c.string(),
         "KELM_DRIVE_E=" + linux_e.string(), "COMSPEC=E:\\KELMCMD.COM",
         "KELM_LPT1=null:", "XDG_DATA_HOME=" + (root / "data").string(),
         "XDG_STATE_HOME=" + (root / "state").string()},
        scenario.input.empty() ? std::string() : input.string(),
        scenario.output_to_file ? output.string() : std::string());
    ASSERT_TRUE(kelm.started());
    std::vector<ShownScreen> linux;
    for (const Group& group : scenario.groups) {
      kelm.WaitUntilQuiet(scenario.output_to_file ? output : fs::path());
      linux.push_back(kelm.Snapshot());
      kelm.Type(group);
    }
    kelm.Finish();
    linux.push_back(kelm.Snapshot());

    for (const char* machine : kMachines) {
      SCOPED_TRACE(machine);
      const std::vector<ShownScreen> dos =
          ReadDosScreens(root / machine / ("d" + std::to_string(i)) / "SCREENS.BIN");
      if (scenario.output_to_file) {
        EXPECT_EQ(Unplaced(kelm::test::ReadAll(
                               (root / machine / ("d" + std::to_string(i)) / "OUT.TXT").string()),
                           nullptr),
                  Unplaced(kelm::test::ReadAll(output.string()), nullptr))
            << "standard output differs";
      }
      ASSERT_EQ(dos.size(), scenario.groups.size() + 1)
          << "KEYFEED saved " << dos.size() << " screens: KELM.COM waited for a key "
          << (dos.empty() ? 0 : dos.size() - 1) << " times";
      for (std::size_t s = 0; s < linux.size(); ++s) {
        // A report's address is compared masked.
        const std::string dos_screen = Unplaced(Show(dos[s]), nullptr);
        const std::string linux_screen = Unplaced(Show(linux[s]), nullptr);
        // KELM_DOS_SHOW=1 prints every screen compared.
        if (std::getenv("KELM_DOS_SHOW") != nullptr) {
          std::printf("%s, %s: screen %zu\n%s", scenario.name, machine, s, dos_screen.c_str());
        }
        EXPECT_EQ(dos_screen, linux_screen)
            << "screen " << s << (s + 1 == linux.size() ? " (after the end)" : " (before a key)")
            << "\n--- KELM.COM in DOSBox (" << machine << ") ---\n"
            << dos_screen << "--- build/kelm ---\n"
            << linux_screen;
      }
    }
  }
}

// KELM.COM run by FAULT21.COM with each of `faults` (its arguments before
// the program), standard input "1" CR LF, in one DOSBox session: what each
// run wrote, its exit status, and its drive C:.
struct FaultRun {
  std::string output;
  std::string status;
  fs::path drive_c;
};

std::vector<FaultRun> RunUnderFault21(const fs::path& session,
                                      const std::vector<std::string>& faults) {
  fs::create_directories(session / "e");
  WriteFile(session / "e" / "IN.TXT", "1\r\n");
  // STATUS.BAT FILE writes the status of the last program into FILE: the
  // batch files of DOS have no %errorlevel%.
  std::vector<std::string> status = {"@echo off"};
  for (int n = 255; n >= 0; --n) {
    status.push_back("IF ERRORLEVEL " + std::to_string(n) + " GOTO L" + std::to_string(n));
  }
  for (int n = 255; n >= 0; --n) {
    status.insert(status.end(),
                  {":L" + std::to_string(n), "echo " + std::to_string(n) + "> %1", "GOTO END"});
  }
  status.push_back(":END");
  WriteFile(session / "e" / "STATUS.BAT", Batch(status));
  std::vector<std::string> batch = {"@echo off", "set COMSPEC=E:\\KELMCMD.COM"};
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const std::string n = std::to_string(i);
    const fs::path c = session / ("c" + n);
    fs::create_directories(c);
    batch.insert(
        batch.end(),
        {"mount c \"" + c.string() + "\"",
         "c:", "E:\\FAULT21.COM " + faults[i] + " E:\\KELM.COM < E:\\IN.TXT > E:\\OUT" + n + ".TXT",
         "call E:\\STATUS.BAT E:\\ST" + n + ".TXT", "e:", "mount -u c"});
  }
  RunDosBox(session, "svga_s3", batch);
  std::vector<FaultRun> runs;
  for (std::size_t i = 0; i < faults.size(); ++i) {
    const std::string n = std::to_string(i);
    FaultRun run;
    run.output = kelm::test::ReadAll((session / "e" / ("OUT" + n + ".TXT")).string());
    run.status = kelm::test::ReadAll((session / "e" / ("ST" + n + ".TXT")).string());
    while (!run.status.empty() &&
           (run.status.back() == '\n' || run.status.back() == '\r' || run.status.back() == ' ')) {
      run.status.pop_back();
    }
    run.drive_c = session / ("c" + n);
    runs.push_back(run);
  }
  return runs;
}

bool CanRunFault21() {
  const fs::path dos_build = fs::path(KELM_BINARY_DIR) / "dos";
  return fs::exists(dos_build / "KELM.COM") && fs::exists(dos_build / "FAULT21.COM");
}

// DOSBox never raises the critical error, so FAULT21.COM plays the driver
// that reports one: the first request of KELM.COM that the fault meets on
// drive C: (the opening of C:\FORMAT.RPT, or its creation when the medium
// is only write-protected) enters its INT 24h entry with the fault code.
// The report and the exit status must be those of the simulated PC with the
// same fault on drive C:, and no FORMAT.RPT is made. The report's address
// is compared masked (Unplaced); the DOS runs, one call at one place, must
// agree on it.
TEST(DosFaultTest, DiskFaultsOnDriveCAreReportedAsOnTheSimulatedPc) {
  if (!OnPath("dosbox")) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  if (!CanRunFault21()) GTEST_SKIP() << "the DOS build was skipped (apt-get install g++-multilib)";
  struct Case {
    const char* fault;  // FAULT21's function, INT 24h's AH and the fault code
    void (kelm::sim::SimPc::*set)(char, bool);
  };
  const Case cases[] = {
      {"3C 39 00", &kelm::sim::SimPc::SetWriteProtected},
      {"3D 38 02", &kelm::sim::SimPc::SetDriveNotReady},
      {"3D 38 07", &kelm::sim::SimPc::SetUnknownMedium},
      {"3D 38 0C", &kelm::sim::SimPc::SetGeneralFailure},
  };
  std::vector<std::string> faults;
  for (const Case& c : cases) faults.emplace_back(c.fault);
  kelm::test::RunDir dir;
  const std::vector<FaultRun> runs = RunUnderFault21(dir.path(), faults);
  if (HasFatalFailure()) return;
  std::set<std::string> addresses;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].fault);
    kelm::sim::SimPc pc;
    (pc.*cases[i].set)('C', true);
    pc.SetStdin(kelm::sim::Stream::kFile, "1\r\n");
    pc.SetStdout(kelm::sim::Stream::kFile);
    const int status =
        pc.RunProgram([](kelm::Machine& m) { kelm::StartProgram(m, kelm::RunFormatUtility); });
    std::string address;
    EXPECT_EQ(Unplaced(runs[i].output, &address), Unplaced(pc.StdoutBytes(), nullptr));
    EXPECT_FALSE(address.empty()) << runs[i].output;
    addresses.insert(address);
    EXPECT_EQ(runs[i].status, std::to_string(status));
    EXPECT_FALSE(fs::exists(runs[i].drive_c / "FORMAT.RPT"));
  }
  EXPECT_EQ(addresses.size(), 1u);
}

// The arithmetic traps reach KELM.COM's own entries for the vectors 00h and
// 04h: FAULT21.COM raises INT 00h or INT 04h inside the opening of
// C:\FORMAT.RPT. The report, with the address of the trap, and the exit
// status must be those of the simulated PC raising the same trap at the
// same address inside a service.
kelm::sim::SimPc* g_trap_pc = nullptr;
kelm::FarPtr g_trap_where = 0;
bool g_trap_overflow = false;

void OpenTheSetupFileAndTrap(kelm::Services& services) {
  g_trap_pc->Schedule(1, [] {
    if (g_trap_overflow) {
      g_trap_pc->RaiseOverflow(g_trap_where);
    } else {
      g_trap_pc->RaiseDivideError(g_trap_where);
    }
  });
  services.OpenForOutput("C:\\FORMAT.RPT", services.NextFreeFileNumber());
}

TEST(DosFaultTest, ArithmeticTrapsInsideAServiceAreReportedAsOnTheSimulatedPc) {
  if (!OnPath("dosbox")) GTEST_SKIP() << "dosbox is not installed (apt-get install dosbox)";
  if (!CanRunFault21()) GTEST_SKIP() << "the DOS build was skipped (apt-get install g++-multilib)";
  kelm::test::RunDir dir;
  const std::vector<FaultRun> runs = RunUnderFault21(dir.path(), {"3D 00 00", "3D 04 00"});
  if (HasFatalFailure()) return;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    g_trap_overflow = i == 1;
    SCOPED_TRACE(g_trap_overflow ? "overflow" : "divide error");
    // The address that FAULT21 raised the trap at, "SSSS:OOOO".
    const std::string where = kelm::test::ReadAll((runs[i].drive_c / "TRAP.TXT").string());
    ASSERT_EQ(where.size(), 9u);
    g_trap_where =
        kelm::MakeFarPtr(static_cast<std::uint16_t>(std::stoul(where.substr(0, 4), nullptr, 16)),
                         static_cast<std::uint16_t>(std::stoul(where.substr(5, 4), nullptr, 16)));
    kelm::sim::SimPc pc;
    g_trap_pc = &pc;
    pc.SetStdout(kelm::sim::Stream::kFile);
    pc.SetStdin(kelm::sim::Stream::kFile, "1\r\n");
    const int status =
        pc.RunProgram([](kelm::Machine& m) { kelm::StartProgram(m, OpenTheSetupFileAndTrap); });
    g_trap_pc = nullptr;
    EXPECT_NE(pc.StdoutBytes().find(where), std::string::npos) << pc.StdoutBytes();
    EXPECT_EQ(runs[i].output, pc.StdoutBytes());
    EXPECT_EQ(runs[i].status, std::to_string(status));
  }
}

}  // namespace

#else
TEST(DosScreenTest, KelmComInDosBoxShowsWhatTheLinuxBuildShows) {
  GTEST_SKIP() << "libvterm is not installed (apt-get install libvterm-dev)";
}
#endif
