// kelm on the Linux host: reads and checks the host settings, makes sure
// drive C: carries a command interpreter, builds the host machine and starts
// the printer format utility on it. The utility ends the process itself.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/format_utility.h"
#include "platform/host/host_machine.h"
#include "services/program.h"

#ifndef KELM_INSTALL_BINDIR
#define KELM_INSTALL_BINDIR ""
#endif

namespace {

std::string ExecutablePath(const char *argv0) {
  char buffer[4096];
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length > 0) return std::string(buffer, static_cast<std::size_t>(length));
  return argv0 != nullptr ? std::string(argv0) : std::string();
}

}  // namespace

int main(int argc, char **argv) {
  kelm::host::HostOptions options;
  if (const std::string error = kelm::host::ReadHostOptions(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr, "kelm: %s\n", error.c_str());
    return 2;
  }
  const std::string warning = kelm::host::ProvideCommandInterpreter(
      kelm::host::DriveMap::FromEnvironment(), ExecutablePath(argc > 0 ? argv[0] : nullptr),
      KELM_INSTALL_BINDIR);
  if (!warning.empty()) std::fprintf(stderr, "kelm: %s\n", warning.c_str());

  kelm::host::HostMachine host(options);
  kelm::StartProgram(host.machine(), kelm::RunFormatUtility);
}
