// kelm-command on the Linux host: the command interpreter that kelm runs as
// its child (or that a user runs alone). Builds the host machine as kelm
// does and ends the process with the interpreter's status.
//
// The same source is two programs: kelm-command, linked statically without
// the network printers and print queues, and kelm-command-net
// (KELM_NETWORK_BUILD), linked with the shared C library that name look-ups
// and libcups need. kelm-command hands a run whose LPT1 is such a
// destination to kelm-command-net, before anything else, with the same
// arguments and environment: the one kelm found beside itself and handed
// down, or for a kelm-command run on its own the one beside it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command/command.h"
#include "platform/host/host_machine.h"

#ifndef KELM_VERSION
#define KELM_VERSION "unknown"
#endif
#ifndef KELM_LIBEXEC_FROM_BIN
#define KELM_LIBEXEC_FROM_BIN "../libexec/kelm"
#endif

int main(int argc, char **argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kelm-command %s\n", KELM_VERSION);
    return 0;
  }
#if !KELM_NETWORK_BUILD
  // Only the one kelm handed down, or the one beside an installed
  // kelm-command run on its own; never one beside a copy of this program in
  // a drive (TrustedNetworkInterpreter). Handed on in turn to the programs
  // this one runs.
  const char *handed_down = std::getenv(kelm::host::kNetworkInterpreterEntry);
  const std::string network = kelm::host::TrustedNetworkInterpreter(
      handed_down,
      handed_down != nullptr ? std::string()
                             : kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr),
      KELM_LIBEXEC_FROM_BIN);
  if (handed_down == nullptr) setenv(kelm::host::kNetworkInterpreterEntry, network.c_str(), 1);
  // Without it the copy says that the network destinations are missing.
  if (!network.empty() && kelm::host::NeedsNetworkInterpreter(std::getenv("KELM_LPT1"))) {
    execv(network.c_str(), argv);
  }
#endif
  kelm::host::HostOptions options;
  if (const std::string error = kelm::host::ReadHostOptions(argc, argv, &options); !error.empty()) {
    std::fprintf(stderr, "kelm-command: %s\n", error.c_str());
    return 2;
  }
  kelm::host::HostMachine host(options);
  const int status = kelm::CommandMain(host.machine());
  host.system().Terminate(static_cast<std::uint8_t>(status));
}
