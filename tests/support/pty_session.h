// A pseudo-terminal that a test (or the benchmark) plays the terminal on:
// one read from its master side, and a child process on a new one
// (PtySession), optionally with a terminal model that answers the child's
// cursor-position queries.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "tests/support/terminal_model.h"

namespace kelm::test {

// What one read from the master side gave.
enum class PtyRead {
  kData,     // bytes came and were appended
  kNothing,  // nothing came within the time
  kGone,     // the other side is closed: nothing more can come
};

// Waits at most `timeout_ms` for output on `master` and appends what one
// read gives to `*output`.
PtyRead ReadPty(int master, int timeout_ms, std::string* output);

// A child process on a pseudo-terminal: the child gets a new pty of a given
// size as its controlling terminal, the caller types on the master side and
// collects what the child shows. The child is killed and reaped with the
// session unless it was waited for.
class PtySession {
 public:
  PtySession() = default;
  ~PtySession();
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Forks the child on a new pty of `rows` x `columns` and runs `child` in
  // it, which ends with an exec or _exit (status 127 if it returns). The
  // slave side is opened here too, for looking at its modes. Everything the
  // child needs is best made before: only the fork lies between.
  void Start(int rows, int columns, const std::function<void()>& child);
  // Starts `argv` (looked for on PATH) with `envp` in a new session on a new
  // pty of `rows` x `columns`, with posix_spawn: the pty is its controlling
  // terminal and its standard handles. No slave descriptor stays here, so a
  // read reports kGone once the child and its heirs have closed theirs.
  bool Spawn(int rows, int columns, char* const* argv, char* const* envp);

  // Told of the bytes of each read as they come (to answer the child's
  // queries in a way of its own, say).
  std::function<void(const char*, std::size_t)> on_output;
  // Plays a terminal of `rows` x `columns` from now on: its model takes in
  // each read and its answers to the child's queries are typed at once.
  void EmulateTerminal(int rows, int columns);
  // The model EmulateTerminal set up (null before).
  const CursorModel* terminal() const { return terminal_.get(); }

  bool started() const { return pid_ > 0 && master_ >= 0 && (!keeps_slave_ || slave_ >= 0); }
  pid_t pid() const { return pid_; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  const std::string& output() const { return output_; }
  // When the child was started (just before the spawn or fork).
  std::chrono::steady_clock::time_point started_at() const { return started_at_; }

  // Types `bytes` on the master side; false when they could not all be
  // written.
  [[nodiscard]] bool Type(const std::string& bytes);
  // Waits at most `timeout_ms` for output and adds what one read gives.
  PtyRead Read(int timeout_ms);
  // Reads until `needle` appears after `from`; false after `timeout_ms` or
  // when nothing more can come.
  bool WaitForOutput(const std::string& needle, std::size_t from, int timeout_ms);
  // The terminal goes away, as when its window is closed.
  void CloseMaster();
  // Says that the caller has waited for the child itself.
  void Reaped() { reaped_ = true; }
  // Waits at most `timeout_ms` for the child's end, reading the terminal
  // meanwhile: true with its wait status in `*status`.
  bool Wait(int timeout_ms, int* status);

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool keeps_slave_ = false;
  bool reaped_ = false;
  std::chrono::steady_clock::time_point started_at_;
  std::string output_;
  std::unique_ptr<CursorModel> terminal_;
  std::size_t modelled_ = 0;  // how much of output_ the model has taken in
};

}  // namespace kelm::test
