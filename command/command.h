// kelm-command, the small command interpreter that kelm hands its print
// command to. It is a DOS program like kelm itself and stands only on the
// platform interface: with "/C command" in its command tail it runs that one
// command and ends with its status; with an empty tail it shows a prompt and
// reads commands from standard input until EXIT or the end of the input. It
// knows COPY (byte for byte, to a disk file or a device such as LPT1:) and
// EXIT. Written in the freestanding style of the services: fixed buffers, no
// heap, no exceptions.
#pragma once

#include "platform/platform.h"

namespace kelm {

// Runs the interpreter on `machine` with the command tail that
// machine.system.CommandTail() gives. Returns the exit status: 0 when the
// command (or the interactive session) succeeded, 1 when a command failed or
// was not known. Never calls Terminate; the caller ends the process with the
// status.
int CommandMain(Machine& machine);

}  // namespace kelm
