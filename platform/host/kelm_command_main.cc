// kelm-command on the Linux host: the command interpreter that kelm runs as
// its child (or that a user runs alone). Builds the host machine as kelm
// does and ends the process with the interpreter's status.
#include <cstdio>
#include <string>

#include "command/command.h"
#include "platform/host/host_machine.h"

int main(int argc, char **argv) {
  kelm::host::HostOptions options;
  if (const std::string error = kelm::host::ReadHostOptions(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr, "kelm-command: %s\n", error.c_str());
    return 2;
  }
  kelm::host::HostMachine host(options);
  const int status = kelm::CommandMain(host.machine());
  host.system().Terminate(static_cast<std::uint8_t>(status));
}
