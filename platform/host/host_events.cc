// The events of a part made on its own; see host_events.h.
#include "platform/host/host_events.h"

namespace kelm::host {

HostEvents& NoEvents() {
  static QuietEvents quiet;
  return quiet;
}

}  // namespace kelm::host
