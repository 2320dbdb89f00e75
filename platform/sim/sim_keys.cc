// The BIOS key codes of typed characters on a US keyboard, for scripting
// the simulated keyboard.
#include "platform/sim/sim_pc.h"

namespace kelm::sim {

KeyCode KeyFor(char c) { return UsKeyboardKey(static_cast<Byte>(c)); }

}  // namespace kelm::sim
