// The hooks of a host part made on its own. See host_hooks.h.
#include "platform/host/host_hooks.h"

namespace kelm::host {
namespace {

class Nothing final : public HostHooks {};

}  // namespace

HostHooks& NoHooks() {
  static Nothing nothing;
  return nothing;
}

}  // namespace kelm::host
