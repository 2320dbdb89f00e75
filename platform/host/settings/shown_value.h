// Text from a setting or a configuration line, made safe to show on a
// terminal: a value that holds control characters is echoed in messages
// with them written out, never sent raw (an OSC sequence in KELM_LPT1 would
// otherwise retitle the terminal, a CSI one move its cursor).
#pragma once

#include <string>
#include <string_view>

namespace kelm::host {

// `text` with each control character (C0, DEL, the C1 range U+0080 to
// U+009F) and each byte that is not part of a UTF-8 character written as
// a C escape: \e for ESC, \t, \n, \r, else \xHH. Everything else, other
// characters of UTF-8 and backslashes included, is kept as it is.
std::string ShownValue(std::string_view text);

}  // namespace kelm::host
