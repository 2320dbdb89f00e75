// The System contract (system_contract.h) run against the Linux host: drive
// C: is a fresh temporary folder per test, a program is a small /bin/sh
// script that records its argument, and the files are bound to the system
// as the host machine binds them.
#include <sys/stat.h>

#include <memory>
#include <string>

#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "tests/support/host_doubles.h"
#include "tests/support/standalone_host_files.h"
#include "tests/system_contract.h"

namespace kelm::host {
namespace {

using testing_support::ReadFile;
using testing_support::WriteFile;

class HostSystemBackend final : public contract::SystemBackend {
 public:
  HostSystemBackend() {
    mkdir(drive_c_.c_str(), 0755);
    RestartWithTail("");
  }

  void RestartWithTail(const std::string& tail) override {
    events_.system = nullptr;
    system_.reset();
    files_.reset();
    HostSystemSettings system_settings;
    if (!tail.empty()) system_settings.arguments = {tail};
    system_settings.drives.Set(2, drive_c_);
    system_settings.environment = environment_;
    HostFilesSettings files_settings;
    files_settings.drives.Set(2, drive_c_);
    files_settings.printer.lpt1 = "null:";
    files_settings.printer.data_home = temp_.path();
    files_ =
        std::make_unique<testing_support::StandaloneHostFiles>(std::move(files_settings), events_);
    system_ = std::make_unique<HostSystem>(std::move(system_settings), events_, &files_->drivers(),
                                           files_.get());
    events_.system = system_.get();
  }

  System& system() override { return *system_; }
  Files& files() override { return *files_; }
  MemoryArena& arena() override { return system_->arena(); }

  void MakeProgram(const char* name, int status) override {
    WriteFile(drive_c_ + "/" + name,
              "#!/bin/sh\nprintf '%s' \"$1\" > '" + (temp_ / "tail") + "'\nexit " +
                  std::to_string(status) + "\n",
              0755);
  }
  void MakeDirectory(const char* name) override { mkdir((drive_c_ + "/" + name).c_str(), 0755); }
  bool MakeNonProgram(const char* name) override {
    WriteFile(drive_c_ + "/" + name, "not a program\n", 0644);
    return true;
  }
  std::string LastChildTail() override { return ReadFile(temp_ / "tail"); }

 private:
  const char* environment_[3] = {"COMSPEC=C:\\COMMAND.COM", "PATH=/usr/bin:/bin", nullptr};
  testing_support::TempDir temp_;  // removed after the machine is gone
  std::string drive_c_ = temp_ / "c";
  // Critical errors reach the system, whose handlers decide.
  testing_support::RecordingRouter events_;
  std::unique_ptr<testing_support::StandaloneHostFiles> files_;
  std::unique_ptr<HostSystem> system_;
};

INSTANTIATE_TEST_SUITE_P(Host, SystemContractTest,
                         ::testing::Values(SystemContractTest::Making<HostSystemBackend>("Host")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm::host
