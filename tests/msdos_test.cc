// KELM.COM on MS-DOS 4.00 under qemu meeting faults that are real: the
// driver's error becomes DOS's own critical error (INT 24h), which
// KELM.COM's handler answers. tests/dos/msdos_faults.sh runs the sessions;
// the report and the exit status of each must be those of the simulated PC
// under the same fault. Skipped, as the script is, without the MS-DOS boot
// files (KELM_MSDOS_DIR), qemu, mtools or the DOS build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/format_utility.h"
#include "platform/sim/sim_pc.h"
#include "services/program.h"
#include "tests/support/run_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Runs the script into `out`; its exit status, its output in `log`.
int RunFaults(const fs::path& out, std::string* log) {
  const std::string script = KELM_SOURCE_DIR "/tests/dos/msdos_faults.sh";
  const std::string log_path = (out / "faults.log").string();
  std::vector<std::string> argv = {"bash", script, KELM_BINARY_DIR, out.string()};
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "bash", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // The script bounds each session itself (KELM_MSDOS_TIMEOUT).
  if (waitpid(pid, &status, 0) != pid) return -1;
  *log = ReadAll(log_path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The address of a report is where the fault met the program, which each
// machine loads elsewhere: it is shown as SSSS:OOOO.
std::string WithoutAddress(const std::string& text) {
  return std::regex_replace(text, std::regex(" at address [0-9A-F]{4}:[0-9A-F]{4}"),
                            " at address SSSS:OOOO");
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

// The faults of tests/dos/msdos_faults.sh and the simulated PC's way of
// playing each.
struct FaultCase {
  const char* name;
  void (*arrange)(kelm::sim::SimPc& pc);
};

// write_errors: every write to drive C: fails (qemu's block layer refuses
// it; reads succeed, or DOS would give the disk no letter): MS-DOS raises
// the critical error for the drive, which the simulated PC plays as a
// general failure of C:. held: SHARE refuses every opening of
// C:\FORMAT.RPT, which another program holds open.
TEST(MsDosFaultTest, RealFaultsAreReportedAsOnTheSimulatedPc) {
  const FaultCase cases[] = {
      {"write_errors", [](kelm::sim::SimPc& pc) { pc.SetGeneralFailure('C'); }},
      {"held",
       [](kelm::sim::SimPc& pc) {
         pc.WriteFile("C:\\FORMAT.RPT", "old\r\n");
         pc.HoldFile("C:\\FORMAT.RPT");
       }},
  };
  kelm::test::RunDir dir;
  std::string log;
  const int status = RunFaults(dir.path(), &log);
  if (status == 77) GTEST_SKIP() << log;
  ASSERT_EQ(status, 0) << log;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    kelm::sim::SimPc pc;
    c.arrange(pc);
    pc.SetStdin(kelm::sim::Stream::kFile, "1\r\n");
    pc.SetStdout(kelm::sim::Stream::kFile);
    const int sim_status =
        pc.RunProgram([](kelm::Machine& m) { kelm::StartProgram(m, kelm::RunFormatUtility); });
    const fs::path run = fs::path(dir.path()) / c.name;
    EXPECT_EQ(WithoutAddress(ReadAll(run.string() + ".OUT")), WithoutAddress(pc.StdoutBytes()));
    EXPECT_EQ(Trimmed(ReadAll(run.string() + ".ST")), std::to_string(sim_status));
  }
}

}  // namespace
