// The simulated PC's drives: a tree of directories and files in memory for
// each drive letter, as the kernel's drive driver (platform/common/
// dos_kernel.h), and the test's way to put files there and look at them. A
// drive may be given a capacity, after which it is full. The faults of a
// drive are not here but in a wrapper around it (sim_faults.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/dos_kernel.h"
#include "platform/sim/sim_types.h"

namespace kelm::sim {

class SimDrive final : public DriveDriver {
 public:
  SimDrive();
  ~SimDrive();
  SimDrive(const SimDrive&) = delete;
  SimDrive& operator=(const SimDrive&) = delete;

  // --- Drives and files. Paths are full DOS paths ("C:\\DIR\\NAME.EXT").
  // Adds an empty drive (letter 'A'..'Z'); C: is present from the start.
  void AddDrive(char letter);
  void RemoveDrive(char letter);
  // Writes a file (directories on the way are made), replacing any other;
  // the name is stored with its letters as given.
  void WriteFile(const std::string& path, const std::string& bytes);
  void MakeDirectory(const std::string& path);
  void SetReadOnly(const std::string& path, bool read_only = true);
  bool FileExists(const std::string& path) const;
  // The bytes of a file; ContractViolation when there is none.
  std::string FileBytes(const std::string& path) const;
  // The names in a directory, as stored.
  std::vector<std::string> DirectoryEntries(const std::string& path) const;
  // Drive `letter` holds `bytes` more bytes of file data, then is full.
  void SetDiskFullAfter(char letter, std::uint32_t bytes);
  // How many writes the full disk has cut (Fault::kDiskFull).
  int Fired(Fault fault) const { return fired_[fault]; }

  // --- The drive driver.
  bool Present(std::uint8_t drive) override;
  DriverAnswer Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) override;
  DriverAnswer Open(const DosPathParse& path, std::uint8_t access) override;
  DriverAnswer Create(const DosPathParse& path, std::uint8_t attributes) override;
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Seek(DriverFile file, std::int32_t offset, SeekFrom from) override;
  DriverAnswer Close(DriverFile file) override;

 private:
  struct Node;
  struct Drive;
  struct OpenFile {
    Node* node = nullptr;
    std::uint8_t drive = 2;
    std::uint32_t position = 0;
  };

  Drive* DriveOf(std::uint8_t drive);
  // The directory that holds the last name of `path`, or nullptr when one
  // on the way is missing.
  Node* Parent(const DosPathParse& path);
  Node* Leaf(const DosPathParse& path);
  Node* FindNode(const std::string& path) const;
  Node& MakeParents(const std::string& path, std::string* leaf);
  DriverFile Attach(Node* node, std::uint8_t drive);

  std::unique_ptr<Drive> drives_[26];
  std::map<DriverFile, OpenFile> open_;
  DriverFile next_file_ = 1;
  FaultCounts fired_;
};

}  // namespace kelm::sim
