// The host backend tests' doubles: the machine's services that record what
// they were given (with a scripted console), handlers that record what they
// were given, and standard descriptors pointed elsewhere for the scope of a
// test; with the temporary folder and the file helpers under the names
// these tests use.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "platform/host/host_system.h"
#include "platform/platform.h"
#include "tests/support/temp_dir.h"

namespace kelm::host::testing_support {

using TempDir = kelm::test::TempDir;

inline void WriteFile(const std::string& path, const std::string& contents, mode_t mode = 0644) {
  kelm::test::WriteAll(path, contents, mode);
}

inline std::string ReadFile(const std::string& path) { return kelm::test::ReadAll(path); }

// The machine's services as a test makes them: the critical errors and the
// host's reasons recorded, and taken on to `system` when one is set (whose
// program handlers then see the faults); the end of a child; and, with
// `console`, a console on descriptor `console_fd` only (0 unless set), with
// scripted keys and a record of the teletype.
class TestEvents : public MachineServices {
 public:
  void RaiseCriticalError(const CriticalError& fault) override {
    faults.push_back(fault);
    if (system != nullptr) system->RaiseCriticalError(fault);
  }
  void NoteHostReason(const std::string& reason) override {
    reasons.push_back(reason);
    if (system != nullptr) system->NoteHostReason(reason);
  }
  void AfterChild() override {
    if (after_child) after_child();
  }
  bool IsConsole(int fd) override { return console && fd == console_fd; }
  void Teletype(Byte character) override { shown.push_back(static_cast<char>(character)); }
  KeyCode ReadKey() override {
    if (keys.empty()) return kCtrlBreakKey;
    const KeyCode key = keys.front();
    keys.erase(keys.begin());
    return key;
  }
  void FlushKeys() override { keys.clear(); }
  void SuspendForChild() override { ++suspended; }
  void ResumeAfterChild() override { ++resumed; }

  std::vector<CriticalError> faults;
  std::vector<std::string> reasons;
  HostSystem* system = nullptr;
  std::function<void()> after_child;
  bool console = false;
  int console_fd = 0;
  std::vector<KeyCode> keys;
  std::string shown;
  int suspended = 0;
  int resumed = 0;
};

// Events that record, without a console.
class RecordingRouter final : public TestEvents {};

// Events with the console on descriptor 0.
class ScriptedConsole final : public TestEvents {
 public:
  ScriptedConsole() { console = true; }
};

// Records what the program's handlers were asked; the critical-error trap
// returns (the request then fails with 83).
class RecordingHandlers final : public ProgramHandlers {
 public:
  void CriticalErrorTrap(const CriticalError& fault) override { faults.push_back(fault); }
  void DivideErrorTrap(FarPtr) override { std::abort(); }
  void OverflowTrap(FarPtr) override { std::abort(); }
  void EndRequest(int) override { std::abort(); }
  std::vector<CriticalError> faults;
};

// Opens `path` on a descriptor above the standard ones, which may be
// closed when the tests run.
inline int OpenAboveStandard(const std::string& path, int flags, mode_t mode = 0644) {
  const int fd = open(path.c_str(), flags, mode);
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
  close(fd);
  return moved;
}

// Points one of the process's standard descriptors somewhere else for the
// scope of a test.
class RedirectedFd {
 public:
  RedirectedFd(int fd, int replacement) : fd_(fd), saved_(dup(fd)) {
    std::fflush(nullptr);
    dup2(replacement, fd);
  }
  ~RedirectedFd() {
    std::fflush(nullptr);
    if (saved_ < 0) {
      close(fd_);  // it was closed before
      return;
    }
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

}  // namespace kelm::host::testing_support
