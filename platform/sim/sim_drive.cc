// The simulated PC's drives: directory trees in memory, file by file as the
// kernel asks. See sim_drive.h.
#include "platform/sim/sim_drive.h"

#include <algorithm>
#include <cstring>

#include "platform/dos_upper.h"

namespace kelm::sim {
namespace {

// Keeps each drive as a tree of nodes and serves two kinds of caller: the test's helpers, which
// take path strings, and the driver requests, which take parsed paths. Both reach the same nodes,
// so a file written by a helper can be opened by a request at once. Open and Create give out a
// number that leads through open_ to a node and a position; Read, Write and Seek work by that
// number until Close. Where a drive has a limit, Write charges the growth of files to its free
// bytes.
std::string UpperCase(std::string text) {
  for (char& c : text) c = DosUpper(c);
  return text;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// "C:\DIR\NAME" split for the test's helpers: drive, parts as given.
bool SplitHelperPath(const std::string& path, int* drive, std::vector<std::string>* parts) {
  // "C:" alone passes and gives no parts, which means the root.
  if (path.size() < 2 || path[1] != ':') return false;
  *drive = DosUpper(path[0]) - 'A';
  std::string part;
  // Runs one step past the last character, so that the end of the string closes the last part as a
  // separator would.
  for (std::size_t i = 2; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      // Empty parts are skipped: doubled or trailing separators change nothing.
      if (!part.empty()) parts->push_back(part);
      part.clear();
    } else {
      part.push_back(path[i]);
    }
  }
  // Callers index drives_ with the number only after this check. "1:" gives -16 and is refused.
  return *drive >= 0 && *drive < 26;
}

}  // namespace

// A file or directory on a drive.
struct SimDrive::Node {
  bool directory = false;
  std::string name;   // as stored
  std::string bytes;  // of a file
  bool read_only = false;
  // Held by pointer, so a node keeps its address while entries are added beside it; open files
  // refer to nodes by plain pointer.
  std::map<std::string, std::unique_ptr<Node>> children;  // by upper-case name
};

struct SimDrive::Drive {
  Node root;
  std::optional<std::uint32_t> free_bytes;  // nullopt: never full
};

SimDrive::SimDrive() { AddDrive('C'); }

// Defined here, where Drive and Node are complete, as deleting them requires.
SimDrive::~SimDrive() = default;

// ---------------------------------------------------------------------------
// The test's helpers.

void SimDrive::AddDrive(char letter) {
  const int drive = DosUpper(letter) - 'A';
  if (drive < 0 || drive >= 26) throw ContractViolation("AddDrive: not a drive letter");
  // A drive that exists keeps its files and its limit, so MakeParents and SetDiskFullAfter can
  // call this without looking first.
  if (!drives_[drive]) {
    drives_[drive] = std::make_unique<Drive>();
    drives_[drive]->root.directory = true;
  }
}

void SimDrive::RemoveDrive(char letter) { drives_[DosUpper(letter) - 'A'].reset(); }

SimDrive::Drive* SimDrive::DriveOf(std::uint8_t drive) {
  // Drives count from 0 for A, so C is 2. A number out of range and a drive that is not there both
  // give null.
  return drive < 26 ? drives_[drive].get() : nullptr;
}

SimDrive::Node* SimDrive::FindNode(const std::string& path) const {
  int drive = 0;
  std::vector<std::string> parts;
  if (!SplitHelperPath(path, &drive, &parts) || !drives_[drive]) return nullptr;
  Node* node = &drives_[drive]->root;
  for (const std::string& part : parts) {
    // Upper-casing each part makes the helpers blind to case, in line with the keys of `children`.
    auto it = node->children.find(UpperCase(part));
    if (it == node->children.end()) return nullptr;
    node = it->second.get();
  }
  return node;
}

SimDrive::Node& SimDrive::MakeParents(const std::string& path, std::string* leaf) {
  int drive = 0;
  std::vector<std::string> parts;
  // A path to the root is refused too, as it has no last part to hand back in `leaf`.
  if (!SplitHelperPath(path, &drive, &parts) || parts.empty()) {
    throw ContractViolation("not a full DOS path: " + path);
  }
  AddDrive(static_cast<char>('A' + drive));
  Node* node = &drives_[drive]->root;
  // Stops before the last part: for "C:\A\B\F.TXT" it makes A and B where they are missing and
  // leaves F.TXT to the caller.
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

void SimDrive::WriteFile(const std::string& path, const std::string& bytes) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  // An existing file keeps its node, and with it its read-only mark; a file already open on it
  // sees the new bytes.
  if (!node) node = std::make_unique<Node>();
  if (node->directory) throw ContractViolation("WriteFile: a directory: " + path);
  node->name = leaf;
  node->bytes = bytes;
}

void SimDrive::MakeDirectory(const std::string& path) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  // An entry that already has this name is left as it is.
  if (!node) {
    node = std::make_unique<Node>();
    node->directory = true;
    node->name = leaf;
  }
}

void SimDrive::SetReadOnly(const std::string& path, bool read_only) {
  Node* node = FindNode(path);
  if (node == nullptr) throw ContractViolation("SetReadOnly: no such file: " + path);
  node->read_only = read_only;
}

bool SimDrive::FileExists(const std::string& path) const {
  const Node* node = FindNode(path);
  return node != nullptr && !node->directory;
}

std::string SimDrive::FileBytes(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || node->directory) {
    throw ContractViolation("FileBytes: no such file: " + path);
  }
  return node->bytes;
}

std::vector<std::string> SimDrive::DirectoryEntries(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || !node->directory) throw ContractViolation("no such directory: " + path);
  std::vector<std::string> names;
  // The order is that of the upper-case keys, while the names come out as stored: "b.txt" follows
  // "A.TXT".
  for (const auto& [key, child] : node->children) names.push_back(child->name);
  return names;
}

void SimDrive::SetDiskFullAfter(char letter, std::uint32_t bytes) {
  AddDrive(letter);
  // Replaces any earlier limit. The count is of bytes by which files may still grow, not of the
  // size of the disk.
  drives_[DosUpper(letter) - 'A']->free_bytes = bytes;
}

// ---------------------------------------------------------------------------
// The drive driver.

bool SimDrive::Present(std::uint8_t drive) { return DriveOf(drive) != nullptr; }

SimDrive::Node* SimDrive::Parent(const DosPathParse& path) {
  Drive* drive = DriveOf(path.drive);
  if (drive == nullptr) return nullptr;
  Node* node = &drive->root;
  // The last name is not a directory to walk through. The test for 0 keeps the unsigned
  // subtraction from wrapping when the path is the root.
  const std::size_t directories = path.count == 0 ? 0 : path.count - 1;
  for (std::size_t i = 0; i < directories; ++i) {
    // The names are looked up as they stand, so the parsed path must already be in upper case to
    // match the keys.
    auto it = node->children.find(path.names[i].text);
    if (it == node->children.end() || !it->second->directory) return nullptr;
    node = it->second.get();
  }
  return node;
}

SimDrive::Node* SimDrive::Leaf(const DosPathParse& path) {
  Node* parent = Parent(path);
  if (parent == nullptr || path.count == 0) return parent;  // the root itself
  auto it = parent->children.find(path.names[path.count - 1].text);
  return it == parent->children.end() ? nullptr : it->second.get();
}

DriverAnswer SimDrive::Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) {
  (void)purpose;
  // A missing directory refuses the request, whereas a missing file in a directory that is there
  // succeeds with `exists` false.
  if (Parent(path) == nullptr) return Refused(dos::kPathNotFound);
  *entry = DriveEntry{};
  // A device name is not looked up in the tree, so the entry stays blank; its directory must still
  // be there.
  if (path.device != DosDevice::kNone) return Done();
  if (const Node* node = Leaf(path)) {
    entry->exists = true;
    entry->directory = node->directory;
    entry->read_only = node->read_only;
  }
  return Done();
}

DriverFile SimDrive::Attach(Node* node, std::uint8_t drive) {
  // Numbers count upwards and Close does not give them back. Each open has its own position, even
  // when two share a node.
  const DriverFile file = next_file_++;
  open_[file] = OpenFile{node, drive, 0};
  return file;
}

DriverAnswer SimDrive::Open(const DosPathParse& path, std::uint8_t access) {
  (void)access;
  Node* node = Leaf(path);
  // A missing directory on the way gives this same answer, since Leaf returns null for it as well.
  // The read-only mark is not looked at here; Find reports it.
  if (node == nullptr || node->directory) return Refused(dos::kFileNotFound);
  return Done(Attach(node, path.drive));
}

DriverAnswer SimDrive::Create(const DosPathParse& path, std::uint8_t attributes) {
  Node* parent = Parent(path);
  if (parent == nullptr || path.count == 0) return Refused(dos::kPathNotFound);
  const char* leaf = path.names[path.count - 1].text;
  std::unique_ptr<Node>& node = parent->children[leaf];
  if (!node) {
    node = std::make_unique<Node>();
    node->name = leaf;
  }
  // Creating over an existing file empties that same node, so files already open on it see it
  // empty.
  node->bytes.clear();
  node->read_only = (attributes & attribute::kReadOnly) != 0;
  return Done(Attach(node.get(), path.drive));
}

DriverAnswer SimDrive::Read(DriverFile file, Byte* buffer, std::uint16_t count) {
  OpenFile& open = open_.at(file);
  const std::string& bytes = open.node->bytes;
  // At or past the end the answer is success with 0 bytes. This also keeps the subtraction below
  // from wrapping when a seek has gone beyond the end.
  if (open.position >= bytes.size()) return Done(0);
  const std::size_t got = std::min<std::size_t>(count, bytes.size() - open.position);
  std::memcpy(buffer, bytes.data() + open.position, got);
  open.position += static_cast<std::uint32_t>(got);
  return Done(static_cast<std::uint32_t>(got));
}

DriverAnswer SimDrive::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  OpenFile& open = open_.at(file);
  std::string& bytes = open.node->bytes;
  if (count == 0) {
    // A write of nothing sets the file's length to the position.
    bytes.resize(open.position, '\0');
    return Done(0);
  }
  // Only bytes beyond the end of the file take new space on the disk.
  std::uint32_t take = count;
  Drive& drive = *DriveOf(open.drive);
  const auto size = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t end = open.position + count;
  // With 10 bytes in the file, position 8 and count 10, the end is 18 and the growth 8: the first
  // two bytes overwrite old ones. A write that ends inside the file grows it by 0 and fits even on
  // a full disk.
  const std::uint32_t growth = end > size ? end - std::max(size, open.position) : 0;
  if (drive.free_bytes && growth > *drive.free_bytes) {
    fired_.Count(Fault::kDiskFull);
    // Cuts only the part that does not fit: in that example, with 3 bytes free, 10 - (8 - 3) = 5
    // bytes are written. Growth is at most `count`, so this cannot go below 0.
    take = count - (growth - *drive.free_bytes);
  }
  // A full disk is no error to DOS: the request succeeds with fewer bytes than asked, here none.
  if (take == 0) return Done(0);
  if (bytes.size() < open.position + take) {
    if (drive.free_bytes) {
      *drive.free_bytes -= open.position + take - std::max(size, open.position);
    }
    // Must come before the copy, which needs the room. The charge above uses `size`, the length
    // before this; in the example it is 13 - 10 = 3, which leaves 0 free.
    bytes.resize(open.position + take, '\0');
  }
  std::memcpy(bytes.data() + open.position, buffer, take);
  open.position += take;
  return Done(take);
}

DriverAnswer SimDrive::Seek(DriverFile file, std::int32_t offset, SeekFrom from) {
  OpenFile& open = open_.at(file);
  // Worked out in 64 bits, so that adding a negative offset is exact before the cut to 32: -10
  // from the end of 100 bytes gives 90. A position past the end is allowed and does not change the
  // file.
  const std::int64_t base = from == SeekFrom::kStart ? 0
                            : from == SeekFrom::kCurrent
                                ? open.position
                                : static_cast<std::int64_t>(open.node->bytes.size());
  // DOS keeps the position as 32 bits; one before the start wraps round.
  open.position = static_cast<std::uint32_t>(base + offset);
  return Done(open.position);
}

DriverAnswer SimDrive::Close(DriverFile file) {
  // Only the open file goes; the node stays in its directory.
  open_.erase(file);
  return Done();
}

}  // namespace kelm::sim
