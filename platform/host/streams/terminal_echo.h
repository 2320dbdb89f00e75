// Standard input and output on one terminal that is not the console (a
// terminal without cursor addressing, TERM=dumb): the terminal in cooked
// mode hands over a line that it has shown itself with its line end, so the
// program's echo of that line and its CR LF, written next to standard
// output, is not written again.
#pragma once

#include <cstddef>
#include <string>

#include "platform/platform.h"

namespace kelm::host {

class TerminalEcho {
 public:
  // A byte read from the terminal.
  void NoteTyped(Byte byte);
  // Whether `byte`, written to standard output, is the next byte of the
  // echo that the terminal showed itself (then it is not written).
  bool ShownByTerminal(Byte byte);

 private:
  // The line typed so far, and the echo of the last line that the terminal
  // showed itself and the program has not yet written (from matched_ on).
  std::string typed_;
  std::string echo_;
  std::size_t matched_ = 0;
};

}  // namespace kelm::host
