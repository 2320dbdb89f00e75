// kelm-command on the Linux host: the command interpreter that kelm runs as
// its child (or that a user runs alone). Builds the host machine as kelm
// does and ends the process with the interpreter's status.
#include <cstdio>
#include <cstring>
#include <string>

#include "command/command.h"
#include "platform/host/host_machine.h"

#ifndef KELM_VERSION
#define KELM_VERSION "unknown"
#endif

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelm-command %s\n", KELM_VERSION);
    return 0;
  }
  kelm::host::HostOptions options;
  if (const std::string error = kelm::host::ReadHostOptions(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr, "kelm-command: %s\n", error.c_str());
    return 2;
  }
  kelm::host::HostMachine host(options);
  const int status = kelm::CommandMain(host.machine());
  host.system().Terminate(static_cast<std::uint8_t>(status));
}
