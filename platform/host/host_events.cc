// The services of a part made on its own; see host_events.h.
#include "platform/host/host_events.h"

namespace kelm::host {

MachineServices& NoServices() {
  static QuietServices quiet;
  return quiet;
}

}  // namespace kelm::host
