// COPY [/A|/B|/V] source destination: the bytes pass unchanged, to a disk
// file or to a device (LPT1, PRN, NUL, CON, with or without a colon). A
// source that is a device (CON) is read as text, as DOS copies from a
// device: up to its first Ctrl-Z, which is not copied (at the console the
// rest of that line goes too), or its end; the text is taken before the
// destination is opened, so that a break (Ctrl-C, Ctrl-Break) while it is
// typed leaves the destination untouched and nothing printed. A copy to a
// device that failed is offered again, from the start of the file, while
// the operator at the console answers Retry. Also the interpreter's
// critical-error handler, which notes a fault for COPY's message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "command/messages.h"
#include "command/scanner.h"
#include "platform/platform.h"

namespace kelm::command {

// The interpreter's handlers. Only vector 24h is taken over: a fault is
// noted for the message and the handler returns, so that the request fails
// with 83. The arithmetic traps are never installed; an end request from the
// host ends the interpreter at once.
class FaultNote final : public ProgramHandlers {
 public:
  explicit FaultNote(System& system) : system_(system) {}

  void CriticalErrorTrap(const CriticalError& fault) override {
    fault_ = fault;
    noted_ = true;
  }
  void DivideErrorTrap(FarPtr) override { system_.Terminate(255); }
  void OverflowTrap(FarPtr) override { system_.Terminate(255); }
  void EndRequest(int signal) override {
    system_.Terminate(static_cast<std::uint8_t>(128 + signal));
  }

  // True and the fault when one was noted since the last call.
  bool Take(CriticalError* fault) {
    bool noted = noted_;
    if (noted) *fault = fault_;
    noted_ = false;
    return noted;
  }

 private:
  System& system_;
  CriticalError fault_;
  bool noted_ = false;
};

// True when standard input is the console device.
bool StdinIsConsole(Files& files);

class CopyCommand {
 public:
  // `input_after_cr`: whether the last byte that the interpreter's own
  // redirected input gave was a CR (the end of the COPY line itself). Where
  // the console input is that same input (a machine whose CON is its
  // standard input), the LF after that CR still belongs to the line's end,
  // and a text taken from the console does not start with it.
  CopyCommand(Machine& machine, Output& output, FaultNote& faults, bool& input_after_cr)
      : machine_(machine),
        files_(machine.files),
        out_(output),
        faults_(faults),
        input_after_cr_(input_after_cr) {}

  // Runs COPY with the words that `scanner` has left. Returns the status:
  // 0 when the file was copied, 1 otherwise (the reason is shown, or the
  // break was, at the console).
  int Run(Scanner& scanner);

  // COPY's own block. A text from a device source is taken into it before
  // the destination is opened; a longer text goes on in pieces of this
  // size, and a break then ends it where it is. A file moves through the
  // free memory of the program's block (System::ProgramFreeMemory), as DOS's
  // own COPY moves it, in requests of the largest power-of-two number of
  // sectors that it holds (at most 32 KB, as a request counts at most FFFFh
  // bytes); through this block when less is free.
  static constexpr std::uint16_t kBlock = 512;

 private:
  // How one pass of COPY ended.
  enum class End : std::uint8_t {
    kCopied,       // every byte arrived
    kFailed,       // reported; trying again would not help
    kDeviceFault,  // reported; the device failed, so another pass may succeed
  };

  // How taking text from a device source ended.
  enum class Take : std::uint8_t {
    kEnd,     // Ctrl-Z or the end of the input
    kFull,    // a block full; there may be more
    kBreak,   // Ctrl-C or Ctrl-Break
    kFailed,  // reported
  };

  std::uint16_t Cause(const DosResult& result);
  Take TakeText(std::uint16_t in, const char* source);
  bool CopyFile(const char* source, const char* destination);
  End CopyOnce(std::uint16_t in, const char* source, const char* destination, bool device);
  bool AskRetry();
  bool IsDevice(const char* name);
  DosResult OpenDevice(const char* name);
  End Pump(std::uint16_t in, std::uint16_t out, const char* source, const char* destination,
           bool device);
  End Put(std::uint16_t out, const Byte* bytes, std::uint16_t count, const char* destination,
          bool device);
  void FailedWrite(const char* destination, std::uint16_t cause, bool device);
  void Qualify(const char* name, char (&full)[2 * kMaxPath]);
  bool SameFile(const char* a, const char* b);

  Machine& machine_;
  Files& files_;
  Output& out_;
  FaultNote& faults_;
  bool& input_after_cr_;
  Byte block_[kBlock] = {};
  // What a file moves through: the program's free memory, or block_.
  Byte* buffer_ = block_;
  std::uint16_t buffer_size_ = kBlock;
  // The source is a device, read as text into block_: what was taken,
  // whether the source may have more, whether a piece went out already
  // (and cannot be sent again), and whether the break ended the copy.
  bool text_source_ = false;
  // The text is the console input while standard input is redirected: the
  // interpreter's own input may be the same stream.
  bool text_after_command_ = false;
  std::uint16_t text_length_ = 0;
  bool text_more_ = false;
  bool text_sent_ = false;
  bool broken_ = false;
};

}  // namespace kelm::command
