// The shared Files contract (files_contract.h) run against the Linux host:
// drive C: is a fresh temporary folder per test, another process holding a
// file is a forked child with an open file description lock on it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "tests/files_contract.h"
#include "tests/support/other_process_hold.h"
#include "tests/support/standalone_host_files.h"
#include "tests/support/temp_dir.h"

namespace kelm::host {
namespace {

// The machine's events: critical errors go nowhere (vector 24h is never the
// program's here, so the request fails with 83), and the console the cases
// type at is none until keys are typed, then the terminal that standard
// output is (or all three standard handles), with those keys, a record of
// the teletype and its cursor's column on a row of 80.
class TypedConsole final : public MachineServices {
 public:
  bool IsConsole(int fd) override { return (typed_ && fd == 1) || (standard_ && fd <= 2); }
  void Teletype(Byte character) override {
    shown_.push_back(static_cast<char>(character));
    if (character == '\r') {
      column_ = 0;
    } else if (character == '\b') {
      if (column_ > 0) --column_;
    } else if (character != '\n' && character != '\a') {
      column_ = static_cast<std::uint8_t>((column_ + 1) % 80);
    }
  }
  KeyCode ReadKey() override {
    // Enter rather than a wait for ever when the case typed too few keys.
    if (keys_.empty()) return 0x1C0D;
    const KeyCode key = keys_.front();
    keys_.erase(keys_.begin());
    return key;
  }
  void FlushKeys() override { keys_.clear(); }

  bool typed() const { return typed_; }
  void Type(const std::vector<KeyCode>& keys) {
    typed_ = true;
    keys_.insert(keys_.end(), keys.begin(), keys.end());
  }
  std::uint8_t CursorColumn() override { return column_; }
  void MakeStandard() { standard_ = true; }
  const std::string& shown() const { return shown_; }

 private:
  bool typed_ = false;
  bool standard_ = false;
  std::uint8_t column_ = 0;
  std::vector<KeyCode> keys_;
  std::string shown_;
};

class HostFilesBackend final : public contract::FilesBackend {
 public:
  HostFilesBackend() {
    drive_c_ = root_ + "/c";
    mkdir(drive_c_.c_str(), 0755);
    MakeFiles();
  }

  ~HostFilesBackend() override {
    files_.reset();
    holders_.clear();
  }

  Files& files() override { return *files_; }

  void WriteHostFile(const char* dos_path, const std::string& bytes) override {
    std::ofstream(HostPath(dos_path), std::ios::binary) << bytes;
  }

  std::optional<std::string> ReadHostBytes(const char* dos_path) override {
    const std::string path = HostPath(dos_path);
    struct stat info;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  void MakeDirectory(const char* dos_path) override { mkdir(HostPath(dos_path).c_str(), 0755); }

  void MakeReadOnly(const char* dos_path) override { chmod(HostPath(dos_path).c_str(), 0444); }

  std::vector<std::string> ListDirectory(const char* dos_path) override {
    std::vector<std::string> names;
    DIR* listing = opendir(HostPath(dos_path).c_str());
    if (listing == nullptr) return names;
    while (const dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(listing);
    return names;
  }

  bool HoldFromOtherProcess(const char* dos_path) override {
    holders_.emplace_back(HostPath(dos_path));
    return holders_.back().held();
  }

  // A full disk needs a file system of its own (a small tmpfs), which the
  // tests cannot mount; the end-to-end tests cover it.
  bool FillDiskAfter(std::uint32_t) override { return false; }

  // Whether CON is the console is settled when the files are made, as it
  // is at the start of a run: the files start again at the first keys.
  bool TypeAtConsole(const std::vector<KeyCode>& keys) override {
    const bool first = !console_.typed();
    console_.Type(keys);
    if (first) {
      files_.reset();
      MakeFiles();
    }
    return true;
  }
  std::string ConsoleEcho() override { return console_.shown(); }
  // The standard handles are taken at the start: the files start again.
  void StandardHandlesAtConsole(const std::vector<KeyCode>& keys) override {
    console_.Type(keys);
    console_.MakeStandard();
    files_.reset();
    MakeFiles();
  }
  std::uint8_t ConsoleColumn() override { return console_.CursorColumn(); }
  // No request of the program changes the host's current directory (kelm
  // runs at the root of its drive), but the kernel over the host's drive
  // keeps one as DOS does: set here, it shows the host's drive taking the
  // kernel's relative paths.
  bool SetCurrentDirectory(const char* directory) override {
    current_directory_ = directory;
    files_->kernel().SetCurrentDirectory(2, directory);
    return true;
  }

 private:
  void MakeFiles() {
    HostFilesSettings settings;
    settings.drives.Set(2, drive_c_);
    settings.printer.lpt1 = "null:";
    settings.printer.data_home = root_;
    files_ = std::make_unique<testing_support::StandaloneHostFiles>(std::move(settings), console_);
    files_->kernel().SetCurrentDirectory(2, current_directory_.c_str());
  }

  // "C:\SUB\NAME.TXT" as the host path beneath the drive's folder, letters
  // as given.
  std::string HostPath(const char* dos_path) const {
    std::string path = dos_path;
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
    while (!path.empty() && path.front() == '/') path.erase(0, 1);
    return path.empty() ? drive_c_ : drive_c_ + "/" + path;
  }

  test::TempDir temp_{"kelm_files_contract"};
  const std::string root_ = temp_.path();
  std::string drive_c_;
  std::string current_directory_;  // of C:, as function 47h gives it
  TypedConsole console_;
  std::unique_ptr<testing_support::StandaloneHostFiles> files_;
  std::vector<test::OtherProcessHold> holders_;
};

INSTANTIATE_TEST_SUITE_P(Host, FilesContractTest,
                         ::testing::Values(FilesContractTest::Making<HostFilesBackend>("Host")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm::host
