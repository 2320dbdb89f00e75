// The command interpreter: reads its command tail, runs one command for "/C"
// or a prompt loop otherwise, and carries out COPY and EXIT through the
// platform's file requests (copy.h). Every text it shows is in messages.cc.
// Its critical-error handler only notes the fault and returns, which is the
// "fail" answer: the request fails with DOS error 83 and the message names
// the fault (not ready, out of paper), followed by the system's own account
// of a device fault when it has one (the printer's destination and the
// reason). A copy to a device that failed so is offered again, from the
// start of the file, when standard input is the console: "Retry or Abort".
#include "command/command.h"

#include <cstddef>
#include <cstdint>

#include "command/copy.h"
#include "command/messages.h"
#include "command/scanner.h"

namespace kelm {
namespace {

using command::CopyCommand;
using command::EqualNoCase;
using command::FaultNote;
using command::kLineMax;
using command::Output;
using command::Scanner;
using command::Text;
using command::Word;

// What a command line asks of the interpreter after it has run.
struct Outcome {
  int status = 0;
  bool exit = false;  // EXIT: end the interpreter
};

// How reading a line of input ended.
enum class LineEnd : std::uint8_t {
  kLine,        // CR or LF
  kCancelled,   // Ctrl-C or Ctrl-Break at the console: the line is discarded
  kEndOfInput,  // no more input (or Ctrl-Z in redirected input)
};

class Interpreter {
 public:
  explicit Interpreter(Machine& machine)
      : machine_(machine), files_(machine.files), out_(machine.files), faults_(machine.system) {}

  // Runs the command tail with the interpreter's critical-error handler in
  // vector 24h, and gives the vector back before it returns.
  int Run() {
    System& system = machine_.system;
    FarPtr saved = system.GetVector(kCriticalErrorVector);
    system.SetProgramHandlers(&faults_);
    system.SetVector(kCriticalErrorVector, system.HandlerEntry(kCriticalErrorVector));
    int status = RunTail();
    system.SetVector(kCriticalErrorVector, saved);
    return status;
  }

 private:
  int RunTail() {
    const Byte* tail = machine_.system.CommandTail();
    std::size_t count = tail[0] <= kLineMax ? tail[0] : kLineMax;
    std::size_t n = 0;
    while (n < count && tail[1 + n] != '\r') {
      line_[n] = static_cast<char>(tail[1 + n]);
      ++n;
    }
    Scanner scanner(line_, line_ + n);
    // Switches before /C (a size for the environment and the like) change
    // nothing here; /C takes the rest of the tail as its one command.
    while (!scanner.AtEnd()) {
      const char* at = scanner.Rest();
      if (at[0] != '/') break;
      if (at + 1 != scanner.end() && DosUpper(at[1]) == 'C') {
        return Execute(at + 2, scanner.end()).status;
      }
      (void)scanner.Next();
    }
    return Interactive();
  }

  // -- Commands.

  Outcome Execute(const char* begin, const char* end) {
    Scanner scanner(begin, end);
    Word command = scanner.Next();
    Outcome outcome;
    if (command.empty()) return outcome;  // a blank line
    if (EqualNoCase(command.begin, command.length, "COPY")) {
      outcome.status = copy_.Run(scanner);
    } else if (EqualNoCase(command.begin, command.length, "EXIT")) {
      outcome.exit = true;
    } else {
      out_.Say(Text::kBadCommand);
      outcome.status = 1;
    }
    return outcome;
  }

  // -- The interactive loop.

  void ShowPrompt() {
    std::uint8_t drive = files_.CurrentDrive();
    char text[2 + 1 + 64];
    std::size_t n = 0;
    text[n++] = static_cast<char>('A' + drive);
    text[n++] = ':';
    text[n++] = '\\';
    char directory[64];
    if (files_.CurrentDirectory(0, directory).ok()) {
      for (std::size_t i = 0; i < 63 && directory[i] != '\0'; ++i) text[n++] = directory[i];
    }
    out_.Say(text, n);
    out_.Say(Text::kPromptEnd);
  }

  // Reads a line from the console keyboard, echoing it with the editing
  // that a DOS prompt offers: Backspace, Esc (start the line again), Ctrl-C
  // or Ctrl-Break (give up the line).
  LineEnd ReadConsoleLine(std::size_t* length) {
    std::size_t n = 0;
    for (;;) {
      KeyCode key = machine_.keyboard.ReadKey(false);
      auto c = static_cast<char>(key & 0xFF);
      if (key == kCtrlBreakKey || c == 3) {
        out_.Say(Text::kBreak);
        return LineEnd::kCancelled;
      }
      if (c == '\r') {
        out_.Say(Text::kNewLine);
        *length = n;
        return LineEnd::kLine;
      }
      if (c == '\b') {
        if (n > 0) {
          --n;
          out_.Say(Text::kRubOut);
        }
      } else if (c == 27) {
        out_.Say(Text::kCancelLine);
        n = 0;
      } else if (c == '\t' || static_cast<unsigned char>(c) >= 32) {
        if (n < kLineMax) {
          line_[n++] = c;
          out_.Say(&c, 1);
        } else {
          out_.Say(Text::kBell);
        }
      }
      // Other control keys and keys without a character (arrows, function
      // keys) do nothing here.
    }
  }

  // Reads a line from redirected standard input: CR, LF or CR LF ends it; a
  // line longer than a command line keeps its first kLineMax bytes. The line
  // is echoed after the prompt so that the output reads as a session.
  LineEnd ReadRedirectedLine(std::size_t* length) {
    std::size_t n = 0;
    LineEnd end = LineEnd::kLine;
    for (;;) {
      Byte b = 0;
      DosResult got = files_.Read(kStdIn, &b, 1);
      if (!got.ok() || got.value == 0 || b == 26) {
        end = LineEnd::kEndOfInput;
        break;
      }
      bool after_cr = last_was_cr_;
      last_was_cr_ = b == '\r';
      if (b == '\n' && after_cr) continue;  // the second half of CR LF
      if (b == '\r' || b == '\n') break;
      if (n < kLineMax) line_[n++] = static_cast<char>(b);
    }
    out_.Say(line_, n);
    if (end == LineEnd::kLine || n > 0) out_.Say(Text::kNewLine);
    *length = n;
    return end;
  }

  int Interactive() {
    bool console = command::StdinIsConsole(files_);
    int status = 0;
    for (;;) {
      ShowPrompt();
      std::size_t n = 0;
      LineEnd end = console ? ReadConsoleLine(&n) : ReadRedirectedLine(&n);
      if (end == LineEnd::kCancelled) continue;
      if (end == LineEnd::kEndOfInput && n == 0) {
        out_.Say(Text::kNewLine);
        return status;
      }
      Outcome outcome = Execute(line_, line_ + n);
      if (outcome.exit) return 0;
      status = outcome.status;
      if (end == LineEnd::kEndOfInput) return status;
      // A blank line between a command's output and the next prompt.
      Scanner scanner(line_, line_ + n);
      if (!scanner.AtEnd()) out_.Say(Text::kNewLine);
    }
  }

  Machine& machine_;
  Files& files_;
  Output out_;
  FaultNote faults_;
  bool last_was_cr_ = false;  // the last byte of redirected input was CR
  CopyCommand copy_{machine_, out_, faults_, last_was_cr_};
  char line_[kLineMax + 1] = {};  // the command line being read or run
};

}  // namespace

int CommandMain(Machine& machine) {
  Interpreter interpreter(machine);
  return interpreter.Run();
}

}  // namespace kelm
