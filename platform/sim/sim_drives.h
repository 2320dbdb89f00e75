// The simulated PC's drives: a tree of directories and files in memory for
// each drive letter, the current drive and directories, DOS paths resolved
// against them (by the rules of platform/common/dos_path.h), and the faults a
// drive can be given. As DriveMap is on the host, the files and the system
// (load-and-execute) both resolve their paths here.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/sim/sim_display.h"

namespace kelm::sim {

class SimDrives : public SimDisplay {
 public:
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
  // Another process holds the file open: opening it is a sharing violation.
  void HoldFile(const std::string& path, bool held = true);
  void SetCurrentDrive(char letter);
  // The current directory of its drive, without drive and leading "\".
  void SetCurrentDirectory(char letter, const std::string& directory);
  // Makes CurrentDirectory fail with 15 (invalid drive).
  void SetCurrentDirectoryFails(bool fails) { current_directory_fails_ = fails; }

  // --- Faults.
  // Drive `letter` holds `bytes` more bytes of file data, then is full.
  void SetDiskFullAfter(char letter, std::uint32_t bytes);
  void SetWriteProtected(char letter, bool on = true);
  void SetDriveNotReady(char letter, bool on = true);
  void SetUnknownMedium(char letter, bool on = true);
  void SetGeneralFailure(char letter, bool on = true);

 protected:
  struct Drive;
  struct Resolved;

  explicit SimDrives(const SimSettings& settings);
  ~SimDrives();

  Drive* DriveOf(std::uint8_t drive);
  const Drive* DriveOf(std::uint8_t drive) const;
  Resolved Resolve(const char* path) const;
  Node* FindNode(const std::string& path) const;
  Node& MakeParents(const std::string& path, std::string* leaf);
  // The critical error that drive `drive` gives for an access, if any.
  std::optional<CriticalError> DriveFault(std::uint8_t drive, bool writing);

  std::unique_ptr<Drive> drives_[26];
  std::uint8_t current_drive_ = 2;
  bool current_directory_fails_ = false;
};

struct SimCore::Node {
  bool directory = false;
  std::string name;   // as stored
  std::string bytes;  // of a file
  bool read_only = false;
  bool held = false;                                      // by another process
  std::map<std::string, std::unique_ptr<Node>> children;  // by upper-case name
};

struct SimDrives::Drive {
  Node root;
  std::vector<std::string> current;  // the current directory's parts
  bool write_protected = false;
  bool not_ready = false;
  bool unknown_medium = false;
  bool general_failure = false;
  std::optional<std::uint32_t> free_bytes;  // nullopt: never full
};

// A DOS path resolved against the drives.
struct SimDrives::Resolved {
  std::uint16_t error = 0;
  std::uint8_t drive = 2;
  Node* parent = nullptr;  // the directory that holds the leaf
  std::string leaf;        // the leaf's name, upper case, 8.3
  Node* node = nullptr;    // the leaf when it exists
  std::optional<OpenFile::Kind> device;
  std::uint16_t device_word = 0;  // the device's information word
};

}  // namespace kelm::sim
