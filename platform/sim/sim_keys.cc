// The BIOS key codes of typed characters on a US keyboard, for scripting
// the simulated keyboard.
#include "platform/common/bios_keys.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

KeyCode KeyFor(char c) { return UsKeyboardKey(static_cast<Byte>(c)); }

}  // namespace kelm::sim
