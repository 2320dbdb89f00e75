// The simulated PC's drives: directory trees in memory, DOS paths resolved
// against them, the faults of a drive. See sim_drives.h.
#include "platform/sim/sim_drives.h"

#include "platform/common/dos_path.h"

namespace kelm::sim {
namespace {

std::string UpperCase(std::string text) {
  for (char& c : text) c = DosUpper(c);
  return text;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

SimDrives::SimDrives(const SimSettings& settings) : SimDisplay(settings) { AddDrive('C'); }

SimDrives::~SimDrives() = default;

// ---------------------------------------------------------------------------
// Drives and paths.

void SimDrives::AddDrive(char letter) {
  const int drive = DosUpper(letter) - 'A';
  if (drive < 0 || drive >= 26) throw ContractViolation("AddDrive: not a drive letter");
  if (!drives_[drive]) {
    drives_[drive] = std::make_unique<Drive>();
    drives_[drive]->root.directory = true;
  }
}

void SimDrives::RemoveDrive(char letter) { drives_[DosUpper(letter) - 'A'].reset(); }

SimDrives::Drive* SimDrives::DriveOf(std::uint8_t drive) {
  return drive < 26 ? drives_[drive].get() : nullptr;
}
const SimDrives::Drive* SimDrives::DriveOf(std::uint8_t drive) const {
  return drive < 26 ? drives_[drive].get() : nullptr;
}

SimDrives::Resolved SimDrives::Resolve(const char* path) const {
  Resolved r;
  r.drive = PathDrive(path, current_drive_);
  const Drive* drive = DriveOf(r.drive);
  std::string current;
  if (drive != nullptr) {
    for (const std::string& part : drive->current) current += (current.empty() ? "" : "\\") + part;
  }
  DosPathParse parse;
  r.error = ParseDosPath(path, current_drive_, current.c_str(), &parse);
  if (r.error == 0 && drive == nullptr) r.error = dos::kPathNotFound;
  if (r.error != 0) return r;
  // Walk the directories; each must exist.
  Node* node = const_cast<Node*>(&drive->root);
  const std::size_t directories = parse.count == 0 ? 0 : parse.count - 1;
  for (std::size_t i = 0; i < directories; ++i) {
    auto it = node->children.find(parse.names[i].text);
    if (it == node->children.end() || !it->second->directory) {
      r.error = dos::kPathNotFound;
      return r;
    }
    node = it->second.get();
  }
  r.parent = node;
  if (parse.count == 0) {
    r.node = node;  // the root itself, a directory
    return r;
  }
  r.leaf = parse.names[parse.count - 1].text;
  switch (parse.device) {
    case DosDevice::kNone: {
      auto it = node->children.find(r.leaf);
      if (it != node->children.end()) r.node = it->second.get();
      break;
    }
    case DosDevice::kCon:
      r.device = OpenFile::Kind::kCon;
      break;
    case DosDevice::kNul:
      r.device = OpenFile::Kind::kNul;
      break;
    case DosDevice::kPrinter:
      r.device = OpenFile::Kind::kPrinter;
      break;
    case DosDevice::kPort:
      r.device = OpenFile::Kind::kAux;
      break;
  }
  if (r.device) r.device_word = DeviceInfoWord(parse.device);
  return r;
}

namespace {
// "C:\DIR\NAME" split for the test helpers: drive, upper-case parts.
bool SplitHelperPath(const std::string& path, int* drive, std::vector<std::string>* parts) {
  if (path.size() < 2 || path[1] != ':') return false;
  *drive = DosUpper(path[0]) - 'A';
  std::string part;
  for (std::size_t i = 2; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      if (!part.empty()) parts->push_back(part);
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  return *drive >= 0 && *drive < 26;
}
}  // namespace

SimDrives::Node* SimDrives::FindNode(const std::string& path) const {
  int drive = 0;
  std::vector<std::string> parts;
  if (!SplitHelperPath(path, &drive, &parts) || !drives_[drive]) return nullptr;
  Node* node = &drives_[drive]->root;
  for (const std::string& part : parts) {
    auto it = node->children.find(UpperCase(part));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

SimDrives::Node& SimDrives::MakeParents(const std::string& path, std::string* leaf) {
  int drive = 0;
  std::vector<std::string> parts;
  if (!SplitHelperPath(path, &drive, &parts) || parts.empty()) {
    throw ContractViolation("not a full DOS path: " + path);
  }
  AddDrive(static_cast<char>('A' + drive));
  Node* node = &drives_[drive]->root;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::unique_ptr<Node>& child = node->children[UpperCase(parts[i])];
    if (!child) {
      child = std::make_unique<Node>();
      child->directory = true;
      child->name = parts[i];
    }
    node = child.get();
  }
  *leaf = parts.back();
  return *node;
}

void SimDrives::WriteFile(const std::string& path, const std::string& bytes) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  if (!node) node = std::make_unique<Node>();
  if (node->directory) throw ContractViolation("WriteFile: a directory: " + path);
  node->name = leaf;
  node->bytes = bytes;
}

void SimDrives::MakeDirectory(const std::string& path) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  if (!node) {
    node = std::make_unique<Node>();
    node->directory = true;
    node->name = leaf;
  }
}

void SimDrives::SetReadOnly(const std::string& path, bool read_only) {
  Node* node = FindNode(path);
  if (node == nullptr) throw ContractViolation("SetReadOnly: no such file: " + path);
  node->read_only = read_only;
}

void SimDrives::HoldFile(const std::string& path, bool held) {
  Node* node = FindNode(path);
  if (node == nullptr || node->directory)
    throw ContractViolation("HoldFile: no such file: " + path);
  node->held = held;
}

bool SimDrives::FileExists(const std::string& path) const {
  const Node* node = FindNode(path);
  return node != nullptr && !node->directory;
}

std::string SimDrives::FileBytes(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || node->directory)
    throw ContractViolation("FileBytes: no such file: " + path);
  return node->bytes;
}

std::vector<std::string> SimDrives::DirectoryEntries(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || !node->directory) throw ContractViolation("no such directory: " + path);
  std::vector<std::string> names;
  for (const auto& [key, child] : node->children) names.push_back(child->name);
  return names;
}

void SimDrives::SetCurrentDrive(char letter) {
  AddDrive(letter);
  current_drive_ = static_cast<std::uint8_t>(DosUpper(letter) - 'A');
}

void SimDrives::SetCurrentDirectory(char letter, const std::string& directory) {
  AddDrive(letter);
  Drive& drive = *drives_[DosUpper(letter) - 'A'];
  drive.current.clear();
  std::string part;
  for (std::size_t i = 0; i <= directory.size(); ++i) {
    if (i == directory.size() || IsPathSeparator(directory[i])) {
      if (!part.empty()) drive.current.push_back(UpperCase(part));
      part.clear();
    } else {
      part.push_back(directory[i]);
    }
  }
}

// ---------------------------------------------------------------------------
// Faults of drives.

void SimDrives::SetDiskFullAfter(char letter, std::uint32_t bytes) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->free_bytes = bytes;
}
void SimDrives::SetWriteProtected(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->write_protected = on;
}
void SimDrives::SetDriveNotReady(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->not_ready = on;
}
void SimDrives::SetUnknownMedium(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->unknown_medium = on;
}
void SimDrives::SetGeneralFailure(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->general_failure = on;
}

std::optional<CriticalError> SimDrives::DriveFault(std::uint8_t drive, bool writing) {
  Drive* d = DriveOf(drive);
  if (d == nullptr) return std::nullopt;
  CriticalError fault;
  fault.disk = true;
  fault.writing = writing;
  fault.drive = drive;
  if (d->not_ready) {
    fault.code = kelm::fault::kNotReady;
    ++fired_[static_cast<int>(Fault::kNotReady)];
  } else if (d->unknown_medium) {
    fault.code = kelm::fault::kUnknownMedium;
    ++fired_[static_cast<int>(Fault::kUnknownMedium)];
  } else if (d->general_failure) {
    fault.code = kelm::fault::kGeneralFailure;
    ++fired_[static_cast<int>(Fault::kGeneralFailure)];
  } else if (writing && d->write_protected) {
    fault.code = kelm::fault::kWriteProtected;
    ++fired_[static_cast<int>(Fault::kWriteProtected)];
  } else {
    return std::nullopt;
  }
  return fault;
}

}  // namespace kelm::sim
