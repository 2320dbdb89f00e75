// The host machine; see host_machine.h.
#include "platform/host/host_machine.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/common/bios_keys.h"
#include "platform/host/process/signals.h"
#include "platform/host/settings/shown_value.h"

extern char** environ;

namespace kelm::host {
namespace {

HostSystemSettings SystemSettings(const HostSettings& host, const HostOptions& options) {
  HostSystemSettings settings;
  settings.version = host.version;
  settings.arguments = options.arguments;
  settings.environment = environ;
  settings.drives = host.drives;
  return settings;
}

HostFilesSettings FilesSettings(const HostSettings& host) {
  HostFilesSettings settings;
  settings.drives = host.drives;
  settings.printer = host.printer;
  return settings;
}

}  // namespace

std::string ReadFormatOption(int argc, char** argv, int* taken, char* choice) {
  *taken = 0;
  *choice = '\0';
  if (argc < 2) return std::string();
  const std::string_view first(argv[1]);
  std::string_view value;
  if (first == "--format") {
    if (argc < 3) return "--format needs a value: write --format N, N one of 1 to 6";
    value = argv[2];
    *taken = 2;
  } else if (first.starts_with("--format=")) {
    value = first.substr(9);
    *taken = 1;
  } else {
    return std::string();
  }
  if (value.size() != 1 || value[0] < '1' || value[0] > '6') {
    return "--format \"" + ShownValue(value) +
           "\" is not a format: write --format N, N one of 1 to 6 (the menu's numbers)";
  }
  *choice = value[0];
  return std::string();
}

HostMachine::StandardDescriptors::StandardDescriptors() {
  // One look at all three: poll marks a closed descriptor POLLNVAL.
  pollfd standard[3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  if (poll(standard, 3, 0) < 0) {
    for (pollfd& entry : standard) {
      if (fcntl(entry.fd, F_GETFD) < 0 && errno == EBADF) entry.revents = POLLNVAL;
    }
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if ((standard[fd].revents & POLLNVAL) == 0) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

HostMachine::HostMachine(const HostSettings& settings, const HostOptions& options)
    : services_(*this),
      display_(HostDisplay::Options{}, services_),
      system_(SystemSettings(settings, options), services_, &drivers_, &files_),
      drivers_(FilesSettings(settings), services_),
      files_(drivers_),
      machine_{files_, display_, display_, system_} {
  InstallSignalHandlers(display_, system_);
  // Typed ahead: on the keyboard that the program reads when standard input
  // is the console, else ahead of standard input's own bytes, which are not
  // read for them.
  if (options.type_ahead.empty()) return;
  if (display_.IsTerminalFd(STDIN_FILENO)) {
    std::vector<KeyCode> keys;
    for (const char c : options.type_ahead) keys.push_back(UsKeyboardKey(static_cast<Byte>(c)));
    display_.TypeAhead(keys);
  } else {
    drivers_.streams().TypeAhead(options.type_ahead);
  }
}

void HostMachine::Services::ServiceSignals() { ServicePendingSignals(); }
void HostMachine::Services::ServiceEndRequest() { ServicePendingEnd(); }

// What the files hold back for a redirected standard output is written
// before the system or the keyboard waits, a child starts or the process
// ends.
void HostMachine::Services::FlushOutput() { machine_.files_.FlushPending(); }

// A setup file written before the child was held for it until now.
void HostMachine::Services::AfterChild() { machine_.drivers_.drive().ReleaseHeldFiles(); }

PrinterStop HostMachine::Services::PrinterWaitStop() { return host::PrinterWaitStop(); }

void HostMachine::Services::NoteHostReason(const std::string& reason) {
  machine_.system_.NoteHostReason(reason);
}

void HostMachine::Services::RaiseCriticalError(const CriticalError& fault) {
  machine_.system_.RaiseCriticalError(fault);
}

bool HostMachine::Services::IsConsole(int fd) { return machine_.display_.IsTerminalFd(fd); }
KeyCode HostMachine::Services::ReadKey() { return machine_.display_.ReadKey(false); }
void HostMachine::Services::Teletype(Byte character) { machine_.display_.Teletype(character); }
std::uint8_t HostMachine::Services::CursorColumn() { return machine_.display_.GetCursor().column; }
void HostMachine::Services::FlushKeys() { machine_.display_.FlushKeys(); }
void HostMachine::Services::SuspendForChild() { machine_.display_.SuspendForChild(); }
void HostMachine::Services::ResumeAfterChild() { machine_.display_.ResumeAfterChild(); }
void HostMachine::Services::Shutdown() { machine_.display_.Shutdown(); }
void HostMachine::Services::ShowScreen() { machine_.display_.ShowForWait(); }
bool HostMachine::Services::WaitForInput(int fd, bool break_is_input) {
  return machine_.display_.WaitForInput(fd, break_is_input);
}

}  // namespace kelm::host
