// The echo that a cooked terminal shows itself; see terminal_echo.h.
#include "platform/host/streams/terminal_echo.h"

namespace kelm::host {

void TerminalEcho::NoteTyped(Byte byte) {
  if (byte != '\n') {
    if (byte != '\r') typed_.push_back(static_cast<char>(byte));
    return;
  }
  echo_ = typed_ + "\r\n";
  matched_ = 0;
  typed_.clear();
}

bool TerminalEcho::ShownByTerminal(Byte byte) {
  if (matched_ >= echo_.size()) return false;
  if (static_cast<char>(byte) != echo_[matched_]) {
    echo_.clear();  // something else: written as it is from here on
    matched_ = 0;
    return false;
  }
  ++matched_;
  return true;
}

}  // namespace kelm::host
