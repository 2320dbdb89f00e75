// One contract for kelm::System, run against every backend, so that the
// simulated PC answers the system requests as the Linux host does (and both
// as DOS does). The cases live in system_contract_test.cc as
// value-parameterised tests of SystemContractTest; a backend joins with a
// SystemBackend of its own, as contract_fixture.h shows.
//
// The factory is called once per test and must give a fresh machine: DOS
// 5.00, drive C: mapped, empty and current, Ctrl-Break checking off, the
// program's block holding all free memory as loaded, no command tail, and
// vector 24h the system's own.
#pragma once

#include <string>

#include "platform/common/memory_arena.h"
#include "platform/platform.h"
#include "tests/contract_fixture.h"

namespace kelm::contract {

class SystemBackend {
 public:
  virtual ~SystemBackend() = default;

  virtual System& system() = 0;
  // The same machine's files, for the extended error.
  virtual Files& files() = 0;
  // The conventional memory of the machine, to leave a given amount free.
  virtual MemoryArena& arena() = 0;

  // Puts a program into the root of C: under `name` ("COMMAND.COM") that,
  // run, notes the text of its command tail and ends with `status`.
  virtual void MakeProgram(const char* name, int status) = 0;
  // Makes a directory in the root of C:.
  virtual void MakeDirectory(const char* name) = 0;
  // Puts a file into the root of C: that the system does not run (no
  // program: access denied). False when every file is a program on this
  // backend (the case is then skipped).
  virtual bool MakeNonProgram(const char* name) = 0;
  // The command tail text the last program run was given.
  virtual std::string LastChildTail() = 0;
  // Starts the machine afresh, its program given `tail` as the text of its
  // command tail (at most 127 bytes).
  virtual void RestartWithTail(const std::string& tail) = 0;
};

}  // namespace kelm::contract

class SystemContractTest : public kelm::contract::ContractTest<kelm::contract::SystemBackend> {
 protected:
  kelm::System& system() { return backend().system(); }
  kelm::Files& files() { return backend().files(); }
};
