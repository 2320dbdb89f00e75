// The System contract (system_contract.h) run against the Linux host: drive
// C: is a fresh temporary folder per test, a program is a small /bin/sh
// script that records its argument, and the files are bound to the system
// as the host machine binds them.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/console_link.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "tests/system_contract.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;

class HostSystemBackend final : public contract::SystemBackend {
 public:
  HostSystemBackend() {
    char pattern[] = "/tmp/kelm_system_contract_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    root_ = made != nullptr ? made : "/tmp";
    drive_c_ = root_ + "/c";
    mkdir(drive_c_.c_str(), 0755);
    HostSystemSettings system_settings;
    system_settings.drives.Set(2, drive_c_);
    system_settings.environment = environment_;
    system_ = std::make_unique<HostSystem>(std::move(system_settings), console_);
    HostFilesSettings files_settings;
    files_settings.drives.Set(2, drive_c_);
    files_settings.lpt1 = "null:";
    files_settings.data_home = root_;
    files_ = std::make_unique<HostFiles>(std::move(files_settings), console_, *system_);
  }

  ~HostSystemBackend() override {
    files_.reset();
    system_.reset();
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  System& system() override { return *system_; }
  Files& files() override { return *files_; }
  MemoryArena& arena() override { return system_->arena(); }

  void MakeProgram(const char* name, int status) override {
    Write(name,
          "#!/bin/sh\nprintf '%s' \"$1\" > '" + root_ + "/tail'\nexit " + std::to_string(status) +
              "\n",
          0755);
  }
  void MakeDirectory(const char* name) override { mkdir((drive_c_ + "/" + name).c_str(), 0755); }
  bool MakeNonProgram(const char* name) override {
    Write(name, "not a program\n", 0644);
    return true;
  }
  std::string LastChildTail() override {
    std::ifstream in(root_ + "/tail", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  void Write(const char* name, const std::string& bytes, mode_t mode) {
    const std::string path = drive_c_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    chmod(path.c_str(), mode);
  }

  const char* environment_[3] = {"COMSPEC=C:\\COMMAND.COM", "PATH=/usr/bin:/bin", nullptr};
  std::string root_;
  std::string drive_c_;
  NoConsole console_;
  std::unique_ptr<HostSystem> system_;
  std::unique_ptr<HostFiles> files_;
};

INSTANTIATE_TEST_SUITE_P(
    Host, SystemContractTest,
    ::testing::Values(contract::SystemBackendParam{
        "Host", [] { return std::unique_ptr<contract::SystemBackend>(new HostSystemBackend); }}),
    contract::SystemBackendName);

}  // namespace
}  // namespace kelm::host
