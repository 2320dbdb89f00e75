// One contract for kelm::Files, run against every backend, so that the
// simulated PC cannot drift from the Linux host (or the host from DOS). The
// cases live in files_contract_test.cc as value-parameterised tests of
// FilesContractTest; a backend joins as contract_fixture.h shows, with a
// FilesBackend of its own.
//
// The factory is called once per test and must give a fresh machine: drive C:
// mapped and empty, every other drive letter unmapped, C: the current drive
// and its root the current directory, handles 3 and 4 AUX and PRN (with a
// printer that takes every byte) and no handle above 4 open, and no key
// typed at the console. Paths given
// to the helpers are full DOS paths ("C:\\SUB\\NAME.TXT") of drive C:.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/contract_fixture.h"

namespace kelm::contract {

class FilesBackend {
 public:
  virtual ~FilesBackend() = default;

  // The backend under test.
  virtual Files& files() = 0;

  // Makes a file with exactly these bytes, behind the backend's back (not
  // through files()). The name is stored with its letters as given; the
  // directories on the way must exist.
  virtual void WriteHostFile(const char* dos_path, const std::string& bytes) = 0;
  // The bytes of the file as stored, or nullopt when there is no such file.
  virtual std::optional<std::string> ReadHostBytes(const char* dos_path) = 0;
  // Makes a directory (its parent must exist).
  virtual void MakeDirectory(const char* dos_path) = 0;
  // Gives an existing file the read-only attribute.
  virtual void MakeReadOnly(const char* dos_path) = 0;
  // The names of the entries of a directory exactly as stored (letter case
  // kept), in any order.
  virtual std::vector<std::string> ListDirectory(const char* dos_path) = 0;

  // Has another process hold the existing file open so that an opening with
  // the default sharing is a sharing violation. False when the backend
  // cannot do that (the test is then skipped).
  virtual bool HoldFromOtherProcess(const char* dos_path) = 0;
  // Makes drive C: full once `bytes` more bytes have been written to it.
  // False when the backend cannot do that (the test is then skipped).
  virtual bool FillDiskAfter(std::uint32_t bytes) = 0;

  // Makes CON the console and types `keys` (BIOS key codes) at it, after any
  // typed before, for the reads of a CON handle. False when the backend has
  // no console to type at (the test is then skipped).
  virtual bool TypeAtConsole(const std::vector<KeyCode>& keys) = 0;
  // Every byte that the console reads have echoed so far, in order.
  virtual std::string ConsoleEcho() = 0;
  // Makes handles 0, 1 and 2 the console too, as at a start with nothing
  // redirected, and types `keys` at it; before any request of the case.
  virtual void StandardHandlesAtConsole(const std::vector<KeyCode>& keys) = 0;
  // The column of the console's cursor.
  virtual std::uint8_t ConsoleColumn() = 0;
  // Makes `directory` (a path from the root of C:, "SUB\\DEEP") C:'s current
  // directory, before any request of the case. False when the backend's
  // current directory cannot be other than the root (the test is then
  // skipped).
  virtual bool SetCurrentDirectory(const char* directory) = 0;
};

}  // namespace kelm::contract

// Outside any namespace, so that every instantiation names it alike.
class FilesContractTest : public kelm::contract::ContractTest<kelm::contract::FilesBackend> {
 protected:
  kelm::Files& files() { return backend().files(); }
};
