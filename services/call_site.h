// The place of a service call in the utility's code, shown in a fatal report
// as " at address SSSS:OOOO". On DOS the report shows the call's real
// address instead (System::CodeAddress). The stand-ins load no image and
// have no real-mode address, so there each call site gets one from its
// source file and line: the same from run to run, different for each call
// site.
#pragma once

#include <cstdint>

namespace kelm {

struct CallSite {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;

  static constexpr CallSite Here(const char* file = __builtin_FILE(),
                                 unsigned line = __builtin_LINE()) {
    // The segment stands for the module: a hash of the file's base name, so
    // that it does not depend on where the tree was built.
    const char* base = file;
    for (const char* c = file; *c != '\0'; ++c) {
      if (*c == '/' || *c == '\\') base = c + 1;
    }
    std::uint32_t hash = 2166136261u;
    for (const char* c = base; *c != '\0'; ++c) {
      hash = (hash ^ static_cast<std::uint8_t>(*c)) * 16777619u;
    }
    CallSite site;
    site.segment = static_cast<std::uint16_t>(0x1000 + (hash % 0x6000));
    site.offset = static_cast<std::uint16_t>(0x0010 + line * 7);
    return site;
  }
};

}  // namespace kelm
