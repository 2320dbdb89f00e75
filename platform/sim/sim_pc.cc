// The simulated PC: drives and handles, text memory and the BIOS teletype,
// the scripted keyboard, memory, vectors, load-and-execute with an
// in-process child, and the record of calls. See sim_pc.h.
#include "platform/sim/sim_pc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/common/bios_video.h"
#include "platform/common/dos_path.h"
#include "platform/common/fcb_parse.h"

namespace kelm::sim {
namespace {

constexpr int kPages = 8;
constexpr Byte kCr = 13;
constexpr Byte kLf = 10;
constexpr Byte kBackspaceByte = 8;
constexpr int kFirstOwnHandle = 5;

const std::uint16_t kConBits = DeviceInfoWord(DosDevice::kCon);
const std::uint16_t kNulBits = DeviceInfoWord(DosDevice::kNul);
const std::uint16_t kDeviceBits = DeviceInfoWord(DosDevice::kPrinter);

std::string UpperCase(std::string text) {
  for (char& c : text) c = DosUpper(c);
  return text;
}

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

// What a port with nothing attached (dos_path.h) answers to a byte.
CriticalError PortFault(bool writing) {
  CriticalError fault;
  fault.disk = false;
  fault.writing = writing;
  fault.code = kelm::fault::kNotReady;
  return fault;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

std::string FarText(FarPtr pointer) {
  return Hex(pointer >> 16, 4) + ":" + Hex(pointer & 0xFFFF, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// The parts.

struct SimPc::Node {
  bool directory = false;
  std::string name;   // as stored
  std::string bytes;  // of a file
  bool read_only = false;
  bool held = false;                                      // by another process
  std::map<std::string, std::unique_ptr<Node>> children;  // by upper-case name
};

struct SimPc::Drive {
  Node root;
  std::vector<std::string> current;  // the current directory's parts
  bool write_protected = false;
  bool not_ready = false;
  bool unknown_medium = false;
  bool general_failure = false;
  std::optional<std::uint32_t> free_bytes;  // nullopt: never full
};

// An open file or device, shared by the handles that refer to it (a child
// inherits its parent's).
struct SimPc::OpenFile {
  enum class Kind : std::uint8_t { kDisk, kCon, kNul, kPrinter, kAux, kStdinFile, kStdoutFile };
  Kind kind = Kind::kDisk;
  Node* node = nullptr;  // kDisk
  std::uint8_t drive = 2;
  std::uint32_t position = 0;
  std::uint8_t access = open_mode::kReadWrite;
  std::uint16_t device_bits = 0;  // of a character device, raw bit included
  bool written = false;           // a disk file whose directory entry is to be updated
  bool inherit = true;
  std::string path;  // as opened, for the record

  bool disk() const {
    return kind == Kind::kDisk || kind == Kind::kStdinFile || kind == Kind::kStdoutFile;
  }
};

struct SimPc::Process {
  std::shared_ptr<OpenFile> handles[kMaxHandles];
  std::vector<Byte> tail;
  std::vector<Byte> environment;
  std::uint16_t psp = 0;
  std::uint16_t environment_segment = 0;
  ProgramHandlers* handlers = nullptr;
  std::uint16_t child_return_code = 0;
  FarPtr vector24_at_start = 0;
};

struct SimPc::Page {
  std::vector<TextCell> cells;
  std::uint8_t row = 0;
  std::uint8_t column = 0;
};

// A DOS path resolved against the drives.
struct SimPc::Resolved {
  std::uint16_t error = 0;
  std::uint8_t drive = 2;
  Node* parent = nullptr;  // the directory that holds the leaf
  std::string leaf;        // the leaf's name, upper case, 8.3
  Node* node = nullptr;    // the leaf when it exists
  std::optional<OpenFile::Kind> device;
  std::uint16_t device_word = 0;  // the device's information word
};

// ---------------------------------------------------------------------------
// Construction and the harness.

std::vector<Byte> SimPc::BuildEnvironment(const std::vector<std::string>& entries) {
  std::vector<const char*> list;
  for (const std::string& entry : entries) list.push_back(entry.c_str());
  list.push_back(nullptr);
  static Byte block[kMaxEnvironmentBytes];
  const std::size_t size = BuildEnvironmentBlock(list.data(), block);
  return std::vector<Byte>(block, block + size);
}

std::vector<Byte> SimPc::BuildTail(const std::string& text) {
  if (text.size() > kMaxTailText) {
    throw ContractViolation("a command tail holds at most 127 bytes");
  }
  const char* arguments[] = {text.c_str(), nullptr};
  Byte tail[kCommandTailBytes];
  const std::size_t size = BuildCommandTail(text.empty() ? nullptr : arguments, tail);
  return std::vector<Byte>(tail, tail + size);
}

SimPc::SimPc(SimSettings settings)
    : rows_(settings.rows),
      columns_(settings.columns),
      mode_(settings.video_mode),
      enhanced_keyboard_(settings.enhanced_keyboard),
      model_(settings.model),
      version_(settings.version),
      arena_(ParagraphsOf(BuildEnvironment(settings.environment).size()),
             settings.program_paragraphs),
      program_loaded_paragraphs_(0),
      break_check_(settings.break_check) {
  ResetPages();
  if (mode_ == 7) {
    cursor_start_ = 11;
    cursor_end_ = 12;
  }
  AddDrive('C');
  for (int v = 0; v < 256; ++v) vectors_[v] = SystemVector(static_cast<std::uint8_t>(v));

  auto program = std::make_unique<Process>();
  program->tail = BuildTail(settings.command_tail);
  program->environment = BuildEnvironment(settings.environment);
  program->psp = arena_.ProgramSegment();
  program->environment_segment = arena_.EnvironmentSegment();
  program->vector24_at_start = vectors_[kCriticalErrorVector];
  program_loaded_paragraphs_ = arena_.ProgramParagraphs();
  processes_.push_back(std::move(program));
  console_ = std::make_shared<OpenFile>();
  console_->kind = OpenFile::Kind::kCon;
  console_->device_bits = kConBits;
  processes_.front()->handles[kStdErr] = console_;
  SetStdin(Stream::kConsole);
  SetStdout(Stream::kConsole);
  auto aux = std::make_shared<OpenFile>();
  aux->kind = OpenFile::Kind::kAux;
  aux->device_bits = kDeviceBits;
  Current().handles[3] = aux;
  auto prn = std::make_shared<OpenFile>();
  prn->kind = OpenFile::Kind::kPrinter;
  prn->device_bits = kDeviceBits;
  Current().handles[4] = prn;
}

SimPc::~SimPc() = default;

int SimPc::RunProgram(const std::function<void(Machine&)>& program) {
  Machine m = machine();
  try {
    program(m);
  } catch (const ProgramExit& exit) {
    exit_status_ = exit.status;
    ended_dos1_ = exit.dos1;
    return exit.status;
  }
  return kReturned;
}

void SimPc::Record(std::string call) {
  calls_.push_back(std::move(call));
  Tick();
}

void SimPc::Tick() {
  ++clock_;
  while (!scheduled_.empty() && scheduled_.begin()->first <= clock_) RunNextScheduled();
}

bool SimPc::RunNextScheduled() {
  if (scheduled_.empty()) return false;
  auto event = std::move(scheduled_.begin()->second);
  scheduled_.erase(scheduled_.begin());
  event();
  return true;
}

std::vector<std::string> SimPc::CallsStartingWith(const std::string& prefix) const {
  std::vector<std::string> found;
  for (const std::string& call : calls_) {
    if (call.compare(0, prefix.size(), prefix) == 0) found.push_back(call);
  }
  return found;
}

int SimPc::Fired(Fault fault) const {
  if (fault == Fault::kArena) return arena_.FaultsFired();
  return fired_[static_cast<int>(fault)];
}

// ---------------------------------------------------------------------------
// Screen.

void SimPc::ResetPages() {
  pages_.clear();
  for (int p = 0; p < kPages; ++p) {
    auto page = std::make_unique<Page>();
    page->cells.assign(static_cast<std::size_t>(rows_) * columns_, TextCell{});
    pages_.push_back(std::move(page));
  }
  active_page_ = 0;
}

SimPc::Page& SimPc::ActivePage() { return *pages_[active_page_]; }
const SimPc::Page& SimPc::ActivePage() const { return *pages_[active_page_]; }

std::string SimPc::Row(int row) const {
  if (row < 0 || row >= rows_) throw ContractViolation("Row: no such row");
  std::string text;
  for (int c = 0; c < columns_; ++c) {
    text.push_back(static_cast<char>(
        ActivePage().cells[static_cast<std::size_t>(row) * columns_ + c].character));
  }
  return text;
}

std::string SimPc::RowText(int row) const {
  std::string text = Row(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string SimPc::ScreenText() const {
  std::string text;
  for (int r = 0; r < rows_; ++r) text += RowText(r) + "\n";
  return text;
}

TextCell SimPc::Cell(int row, int column) const {
  if (row < 0 || row >= rows_ || column < 0 || column >= columns_) {
    throw ContractViolation("Cell: outside the screen");
  }
  return ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column];
}

CursorState SimPc::Cursor() const {
  return CursorState{ActivePage().row, ActivePage().column, cursor_start_, cursor_end_};
}

void SimPc::SetScreenSize(std::uint8_t rows, std::uint8_t columns) {
  rows_ = rows;
  columns_ = columns;
  ResetPages();
}

void SimPc::PutText(int row, int column, const std::string& text) {
  for (char c : text) {
    if (column >= columns_) break;
    TextCell& cell = ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column++];
    cell.character = static_cast<Byte>(c);
    cell.attribute = 7;
  }
}

void SimPc::SetCursor(std::uint8_t row, std::uint8_t column) {
  ActivePage().row = row;
  ActivePage().column = column;
}

VideoState SimPc::GetState() {
  Record("GetState()");
  return VideoState{mode_, active_page_, rows_, columns_};
}

void SimPc::SetMode(std::uint8_t mode) {
  Record("SetMode(" + std::to_string(mode) + ")");
  mode_ = mode;
  rows_ = 25;
  columns_ = (mode <= 1) ? 40 : 80;
  ResetPages();
  cursor_start_ = ModeCursor(mode).start_line;
  cursor_end_ = ModeCursor(mode).end_line;
}

void SimPc::SetActivePage(std::uint8_t page) {
  Record("SetActivePage(" + std::to_string(page) + ")");
  if (page >= TextPages(mode_)) return;  // the BIOS ignores a page it lacks
  active_page_ = page;
}

CursorState SimPc::GetCursor() {
  Record("GetCursor()");
  return Cursor();
}

void SimPc::SetCursorPosition(std::uint8_t row, std::uint8_t column) {
  Record("SetCursorPosition(" + std::to_string(row) + "," + std::to_string(column) + ")");
  if (row >= rows_ || column >= columns_) {
    throw ContractViolation("SetCursorPosition outside the screen");
  }
  SetCursor(row, column);
}

void SimPc::SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) {
  Record("SetCursorShape(" + std::to_string(start_line) + "," + std::to_string(end_line) + ")");
  cursor_start_ = start_line;
  cursor_end_ = end_line;
}

TextCell SimPc::ReadCell(std::uint8_t row, std::uint8_t column) {
  Tick();
  if (row >= rows_ || column >= columns_) throw ContractViolation("ReadCell outside the screen");
  return ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column];
}

void SimPc::WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) {
  Tick();
  if (row >= rows_ || column >= columns_) throw ContractViolation("WriteCell outside the screen");
  ActivePage().cells[static_cast<std::size_t>(row) * columns_ + column] = cell;
}

void SimPc::ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                     std::uint8_t attribute) {
  Record("ScrollUp(" + std::to_string(top) + "," + std::to_string(bottom) + "," +
         std::to_string(lines) + "," + std::to_string(attribute) + ")");
  if (top > bottom || bottom >= rows_) throw ContractViolation("ScrollUp outside the screen");
  TextGrid grid(ActivePage().cells.data(), rows_, columns_);
  ScrollTextUp(grid, top, bottom, lines, attribute);
}

// The BIOS teletype (interrupt 10h, 0Eh) at the cursor of the active page.
void SimPc::Teletype(Byte character) {
  Page& page = ActivePage();
  TextGrid grid(page.cells.data(), rows_, columns_);
  if (kelm::Teletype(grid, &page.row, &page.column, character) == TeletypeEffect::kBell) ++bells_;
}

// ---------------------------------------------------------------------------
// Keyboard.

void SimPc::PushKeys(const std::string& text) {
  for (char c : text) keys_.push_back(KeyFor(c));
}

void SimPc::PushKey(KeyCode key) { keys_.push_back(key); }

void SimPc::Schedule(int after_calls, std::function<void()> event) {
  scheduled_.emplace(clock_ + static_cast<std::uint64_t>(std::max(after_calls, 0)),
                     std::move(event));
}

void SimPc::ScheduleKeys(int after_calls, const std::string& text) {
  Schedule(after_calls, [this, text] { PushKeys(text); });
}

void SimPc::ScheduleKey(int after_calls, KeyCode key) {
  Schedule(after_calls, [this, key] { PushKey(key); });
}

void SimPc::SetBiosByte(std::uint16_t segment, std::uint16_t offset, Byte value) {
  bios_bytes_[(static_cast<std::uint32_t>(segment) << 4) + offset] = value;
}

KeyCode SimPc::WaitForKey(bool extended, bool take) {
  while (true) {
    while (!keys_.empty()) {
      const KeyCode key = keys_.front();
      if (!extended && EnhancedOnlyKey(key)) {
        keys_.pop_front();
        continue;
      }
      if (take) keys_.pop_front();
      return extended ? key : AsStandardKey(key);
    }
    // Waiting lets time pass: the next scheduled event happens now.
    if (!RunNextScheduled()) throw KeyboardExhausted();
  }
}

KeyCode SimPc::ReadKey(bool extended) {
  Record(extended ? "ReadKey(10h)" : "ReadKey(00h)");
  return WaitForKey(extended, true);
}

bool SimPc::PeekKey(bool extended, KeyCode* key) {
  Tick();
  while (!keys_.empty() && !extended && EnhancedOnlyKey(keys_.front())) keys_.pop_front();
  if (keys_.empty()) return false;
  *key = extended ? keys_.front() : AsStandardKey(keys_.front());
  return true;
}

Byte SimPc::ReadBiosByte(std::uint16_t segment, std::uint16_t offset) {
  Tick();
  const std::uint32_t linear = (static_cast<std::uint32_t>(segment) << 4) + offset;
  if (auto it = bios_bytes_.find(linear); it != bios_bytes_.end()) return it->second;
  BiosDataArea area;
  area.video = VideoState{mode_, active_page_, rows_, columns_};
  area.cursor = CursorState{pages_[0]->row, pages_[0]->column, cursor_start_, cursor_end_};
  area.enhanced_keyboard = enhanced_keyboard_;
  area.model = model_;
  return ReadBiosData(area, segment, offset);
}

// ---------------------------------------------------------------------------
// Drives and paths.

void SimPc::AddDrive(char letter) {
  const int drive = DosUpper(letter) - 'A';
  if (drive < 0 || drive >= 26) throw ContractViolation("AddDrive: not a drive letter");
  if (!drives_[drive]) {
    drives_[drive] = std::make_unique<Drive>();
    drives_[drive]->root.directory = true;
  }
}

void SimPc::RemoveDrive(char letter) { drives_[DosUpper(letter) - 'A'].reset(); }

SimPc::Drive* SimPc::DriveOf(std::uint8_t drive) {
  return drive < 26 ? drives_[drive].get() : nullptr;
}
const SimPc::Drive* SimPc::DriveOf(std::uint8_t drive) const {
  return drive < 26 ? drives_[drive].get() : nullptr;
}

SimPc::Resolved SimPc::Resolve(const char* path) const {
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

SimPc::Node* SimPc::FindNode(const std::string& path) const {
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

SimPc::Node& SimPc::MakeParents(const std::string& path, std::string* leaf) {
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

void SimPc::WriteFile(const std::string& path, const std::string& bytes) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  if (!node) node = std::make_unique<Node>();
  if (node->directory) throw ContractViolation("WriteFile: a directory: " + path);
  node->name = leaf;
  node->bytes = bytes;
}

void SimPc::MakeDirectory(const std::string& path) {
  std::string leaf;
  Node& parent = MakeParents(path, &leaf);
  std::unique_ptr<Node>& node = parent.children[UpperCase(leaf)];
  if (!node) {
    node = std::make_unique<Node>();
    node->directory = true;
    node->name = leaf;
  }
}

void SimPc::SetReadOnly(const std::string& path, bool read_only) {
  Node* node = FindNode(path);
  if (node == nullptr) throw ContractViolation("SetReadOnly: no such file: " + path);
  node->read_only = read_only;
}

void SimPc::HoldFile(const std::string& path, bool held) {
  Node* node = FindNode(path);
  if (node == nullptr || node->directory)
    throw ContractViolation("HoldFile: no such file: " + path);
  node->held = held;
}

bool SimPc::FileExists(const std::string& path) const {
  const Node* node = FindNode(path);
  return node != nullptr && !node->directory;
}

std::string SimPc::FileBytes(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || node->directory)
    throw ContractViolation("FileBytes: no such file: " + path);
  return node->bytes;
}

std::vector<std::string> SimPc::DirectoryEntries(const std::string& path) const {
  const Node* node = FindNode(path);
  if (node == nullptr || !node->directory) throw ContractViolation("no such directory: " + path);
  std::vector<std::string> names;
  for (const auto& [key, child] : node->children) names.push_back(child->name);
  return names;
}

void SimPc::SetCurrentDrive(char letter) {
  AddDrive(letter);
  current_drive_ = static_cast<std::uint8_t>(DosUpper(letter) - 'A');
}

void SimPc::SetCurrentDirectory(char letter, const std::string& directory) {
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

std::vector<int> SimPc::OpenHandles() const {
  std::vector<int> open;
  for (int h = kFirstOwnHandle; h < kMaxHandles; ++h) {
    if (Current().handles[h]) open.push_back(h);
  }
  return open;
}

bool SimPc::HandleOpen(int handle) const {
  return handle >= 0 && handle < kMaxHandles && Current().handles[handle] != nullptr;
}

// ---------------------------------------------------------------------------
// Faults of drives.

void SimPc::SetDiskFullAfter(char letter, std::uint32_t bytes) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->free_bytes = bytes;
}
void SimPc::SetWriteProtected(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->write_protected = on;
}
void SimPc::SetDriveNotReady(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->not_ready = on;
}
void SimPc::SetUnknownMedium(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->unknown_medium = on;
}
void SimPc::SetGeneralFailure(char letter, bool on) {
  AddDrive(letter);
  drives_[DosUpper(letter) - 'A']->general_failure = on;
}

std::optional<CriticalError> SimPc::DriveFault(std::uint8_t drive, bool writing) {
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

ProgramHandlers* SimPc::OwnerOfVector(std::uint8_t vector) const {
  for (const auto& process : processes_) {
    if (process->handlers != nullptr &&
        vectors_[vector] == MakeFarPtr(process->psp, static_cast<std::uint16_t>(0x0100 + vector))) {
      return process->handlers;
    }
  }
  return nullptr;
}

DosResult SimPc::Critical(const CriticalError& fault) {
  // What function 59h tells during the handler: 19 + the driver's code.
  extended_error_.Note(static_cast<std::uint16_t>(dos::kWriteProtect + fault.code));
  if (ProgramHandlers* handlers = OwnerOfVector(kCriticalErrorVector)) {
    critical_errors_.push_back(fault);
    handlers->CriticalErrorTrap(fault);
  }
  return Fail(dos::kFailOnInt24);
}

DosResult SimPc::Fail(std::uint16_t error, std::uint16_t extended) {
  extended_error_.Note(extended != 0 ? extended : error);
  DosResult result;
  result.error = error;
  return result;
}

DosResult SimPc::Succeed(std::uint32_t value) {
  DosResult result;
  result.value = value;
  return result;
}

void SimPc::RaiseDivideError(FarPtr where) {
  if (ProgramHandlers* handlers = OwnerOfVector(kDivideVector)) {
    handlers->DivideErrorTrap(where);
    return;
  }
  ++system_traps_;
}

void SimPc::RaiseOverflow(FarPtr where) {
  if (ProgramHandlers* handlers = OwnerOfVector(kOverflowVector)) {
    handlers->OverflowTrap(where);
    return;
  }
  ++system_traps_;
}

void SimPc::RaiseEndRequest(int signal) {
  if (Current().handlers != nullptr) Current().handlers->EndRequest(signal);
  throw ProgramExit{128 + signal, false};
}

// ---------------------------------------------------------------------------
// Handles.

std::shared_ptr<SimPc::OpenFile> SimPc::StreamFile(Stream stream, bool input) const {
  auto file = std::make_shared<OpenFile>();
  file->access = input ? open_mode::kRead : open_mode::kWrite;
  switch (stream) {
    case Stream::kConsole:
      return console_;
    case Stream::kFile:
      file->kind = input ? OpenFile::Kind::kStdinFile : OpenFile::Kind::kStdoutFile;
      break;
    case Stream::kNul:
      file->kind = OpenFile::Kind::kNul;
      file->device_bits = kNulBits;
      break;
    case Stream::kPrinter:
      file->kind = OpenFile::Kind::kPrinter;
      file->device_bits = kDeviceBits;
      break;
  }
  return file;
}

void SimPc::SetStdin(Stream stream, std::string bytes) {
  if (stream == Stream::kPrinter) throw ContractViolation("standard input cannot be the printer");
  stdin_stream_ = stream;
  stdin_bytes_ = std::move(bytes);
  processes_.front()->handles[kStdIn] = StreamFile(stream, /*input=*/true);
}

void SimPc::SetStdout(Stream stream) {
  stdout_stream_ = stream;
  // Standard error stays the console: redirection changes only 0 and 1.
  processes_.front()->handles[kStdOut] = StreamFile(stream, /*input=*/false);
}

int SimPc::FreeHandle() const {
  for (int h = 0; h < kMaxHandles; ++h) {
    if (!Current().handles[h]) return h;
  }
  return -1;
}

DosResult SimPc::Attach(std::shared_ptr<OpenFile> file) {
  const int handle = FreeHandle();
  if (handle < 0) return Fail(dos::kTooManyOpenFiles);
  Current().handles[handle] = std::move(file);
  return Succeed(static_cast<std::uint32_t>(handle));
}

SimPc::OpenFile* SimPc::Lookup(std::uint16_t handle) const {
  return handle < kMaxHandles ? Current().handles[handle].get() : nullptr;
}

DosResult SimPc::Create(const char* path, std::uint8_t attributes) {
  Record("Create(" + std::string(path ? path : "") + "," + std::to_string(attributes) + ")");
  if ((attributes & attribute::kNotAFile) != 0) return Fail(dos::kAccessDenied);
  Resolved r = Resolve(path);
  if (r.error != 0) return Fail(r.error);
  if (r.device) {
    auto file = std::make_shared<OpenFile>();
    file->kind = *r.device;
    file->device_bits = r.device_word;
    file->path = path;
    if (no_free_handles_ || FreeHandle() < 0) {
      ++fired_[static_cast<int>(Fault::kNoFreeHandles)];
      return Fail(dos::kTooManyOpenFiles);
    }
    return Attach(file);
  }
  if (auto fault = DriveFault(r.drive, true)) return Critical(*fault);
  if (r.node != nullptr && (r.node->directory || r.node->read_only)) {
    return Fail(dos::kAccessDenied);
  }
  if (r.node != nullptr && r.node->held) {
    ++fired_[static_cast<int>(Fault::kSharingViolation)];
    return Fail(dos::kAccessDenied, dos::kSharingViolation);
  }
  if (no_free_handles_ || FreeHandle() < 0) {
    if (no_free_handles_) ++fired_[static_cast<int>(Fault::kNoFreeHandles)];
    return Fail(dos::kTooManyOpenFiles);
  }
  if (r.node == nullptr) {
    if (no_directory_entry_) {
      ++fired_[static_cast<int>(Fault::kNoDirectoryEntry)];
      return Fail(dos::kAccessDenied, dos::kCannotMake);
    }
    auto node = std::make_unique<Node>();
    node->name = r.leaf;
    r.node = node.get();
    r.parent->children[r.leaf] = std::move(node);
  }
  r.node->bytes.clear();
  r.node->read_only = (attributes & attribute::kReadOnly) != 0;
  auto file = std::make_shared<OpenFile>();
  file->node = r.node;
  file->drive = r.drive;
  file->access = open_mode::kReadWrite;
  file->written = true;
  file->path = path;
  return Attach(file);
}

DosResult SimPc::Open(const char* path, std::uint8_t mode) {
  Record("Open(" + std::string(path ? path : "") + "," + std::to_string(mode) + ")");
  if (const std::uint16_t error = CheckOpenMode(mode); error != 0) return Fail(error);
  const std::uint8_t access = mode & 0x07;
  Resolved r = Resolve(path);
  if (r.error != 0) return Fail(r.error);
  if (no_free_handles_ || FreeHandle() < 0) {
    if (no_free_handles_) ++fired_[static_cast<int>(Fault::kNoFreeHandles)];
    return Fail(dos::kTooManyOpenFiles);
  }
  auto file = std::make_shared<OpenFile>();
  file->access = access;
  file->inherit = (mode & 0x80) == 0;
  file->path = path;
  if (r.device) {
    printer_faulted_ = false;
    file->kind = *r.device;
    file->device_bits = r.device_word;
    return Attach(file);
  }
  if (auto fault = DriveFault(r.drive, false)) return Critical(*fault);
  if (r.node == nullptr) return Fail(dos::kFileNotFound);
  if (r.node->directory) return Fail(dos::kAccessDenied);
  if (r.node->held) {
    ++fired_[static_cast<int>(Fault::kSharingViolation)];
    return Fail(dos::kAccessDenied, dos::kSharingViolation);
  }
  if (r.node->read_only && access != open_mode::kRead) return Fail(dos::kAccessDenied);
  file->node = r.node;
  file->drive = r.drive;
  return Attach(file);
}

DosResult SimPc::Close(std::uint16_t handle) {
  Record("Close(" + std::to_string(handle) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (close_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedClose)];
    return Fail(close_error_);
  }
  if (file->kind == OpenFile::Kind::kDisk && file->written) {
    // The directory entry is brought up to date on the disk.
    if (auto fault = DriveFault(file->drive, true)) return Critical(*fault);
  }
  Current().handles[handle].reset();
  return Succeed(0);
}

DosResult SimPc::ReadConsole(OpenFile& file, Byte* buffer, std::uint16_t count) {
  if ((file.device_bits & device_info::kRaw) != 0) {
    // Raw: the keys as they come, no echo, no line.
    std::uint16_t got = 0;
    while (got < count) {
      buffer[got++] = ReadConsoleByte();
      if (keys_.empty()) break;
    }
    return Succeed(got);
  }
  if (console_line_.empty()) {
    // Cooked: a line typed with echo and Backspace, ended by Enter.
    std::string line;
    while (true) {
      const Byte c = ReadConsoleByte();
      if (c == kCr) break;
      if (c == kBackspaceByte) {
        if (!line.empty()) {
          line.pop_back();
          Teletype(kBackspaceByte);
          Teletype(' ');
          Teletype(kBackspaceByte);
        }
        continue;
      }
      line.push_back(static_cast<char>(c));
      Teletype(c);
    }
    Teletype(kCr);
    Teletype(kLf);
    console_line_ = line + "\r\n";
  }
  const std::uint16_t got =
      static_cast<std::uint16_t>(std::min<std::size_t>(count, console_line_.size()));
  std::memcpy(buffer, console_line_.data(), got);
  console_line_.erase(0, got);
  return Succeed(got);
}

Byte SimPc::ReadConsoleByte() { return static_cast<Byte>(WaitForKey(false, true) & 0xFF); }

DosResult SimPc::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  Record("Read(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->access == open_mode::kWrite) return Fail(dos::kAccessDenied);
  switch (file->kind) {
    case OpenFile::Kind::kCon:
      return ReadConsole(*file, buffer, count);
    case OpenFile::Kind::kAux:
      if (count == 0) return Succeed(0);
      return Critical(PortFault(false));
    case OpenFile::Kind::kNul:
    case OpenFile::Kind::kPrinter:
    case OpenFile::Kind::kStdoutFile:
      return Succeed(0);
    case OpenFile::Kind::kStdinFile:
    case OpenFile::Kind::kDisk: {
      if (file->kind == OpenFile::Kind::kDisk) {
        if (auto fault = DriveFault(file->drive, false)) return Critical(*fault);
      }
      const std::string& bytes =
          file->kind == OpenFile::Kind::kDisk ? file->node->bytes : stdin_bytes_;
      if (file->position >= bytes.size()) return Succeed(0);
      const std::size_t got = std::min<std::size_t>(count, bytes.size() - file->position);
      std::memcpy(buffer, bytes.data() + file->position, got);
      file->position += static_cast<std::uint32_t>(got);
      return Succeed(static_cast<std::uint32_t>(got));
    }
  }
  return Fail(dos::kInvalidHandle);
}

DosResult SimPc::WriteTo(OpenFile& file, const Byte* buffer, std::uint16_t count) {
  switch (file.kind) {
    case OpenFile::Kind::kCon:
      for (std::uint16_t i = 0; i < count; ++i) {
        if (buffer[i] == '\t' && (file.device_bits & device_info::kRaw) == 0) {
          // Cooked output expands a tab to the next multiple of 8.
          do Teletype(' ');
          while (ActivePage().column % 8 != 0);
        } else {
          Teletype(buffer[i]);
        }
      }
      return Succeed(count);
    case OpenFile::Kind::kNul:
      return Succeed(count);
    case OpenFile::Kind::kAux:
      if (count == 0) return Succeed(0);
      return Critical(PortFault(true));
    case OpenFile::Kind::kPrinter:
      if (count == 0) return Succeed(0);
      if (printer_fault_) {
        const int fired = ++fired_[static_cast<int>(Fault::kPrinter)];
        CriticalError fault;
        fault.disk = false;
        fault.writing = true;
        fault.code = *printer_fault_;
        printer_faulted_ = true;
        if (printer_fault_limit_ > 0 && fired >= printer_fault_limit_) printer_fault_.reset();
        return Critical(fault);
      }
      printer_bytes_.append(reinterpret_cast<const char*>(buffer), count);
      return Succeed(count);
    case OpenFile::Kind::kStdoutFile:
      stdout_bytes_.append(reinterpret_cast<const char*>(buffer), count);
      return Succeed(count);
    case OpenFile::Kind::kStdinFile:
      return Fail(dos::kAccessDenied);
    case OpenFile::Kind::kDisk:
      break;
  }
  if (auto fault = DriveFault(file.drive, true)) return Critical(*fault);
  std::string& bytes = file.node->bytes;
  file.written = true;
  if (count == 0) {
    // A write of nothing sets the file's length to the position.
    bytes.resize(file.position, '\0');
    return Succeed(0);
  }
  // Only bytes beyond the end of the file take new space on the disk.
  std::uint32_t take = count;
  Drive& drive = *DriveOf(file.drive);
  const std::uint32_t size = static_cast<std::uint32_t>(bytes.size());
  const std::uint32_t end = file.position + count;
  const std::uint32_t growth = end > size ? end - std::max(size, file.position) : 0;
  if (drive.free_bytes && growth > *drive.free_bytes) {
    ++fired_[static_cast<int>(Fault::kDiskFull)];
    take = count - (growth - *drive.free_bytes);
  }
  if (take == 0) return Succeed(0);
  if (bytes.size() < file.position + take) {
    if (drive.free_bytes) {
      *drive.free_bytes -= file.position + take - std::max(size, file.position);
    }
    bytes.resize(file.position + take, '\0');
  }
  std::memcpy(bytes.data() + file.position, buffer, take);
  file.position += take;
  return Succeed(take);
}

DosResult SimPc::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  Record("Write(" + std::to_string(handle) + "," + std::to_string(count) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->access == open_mode::kRead) return Fail(dos::kAccessDenied);
  if (write_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedWrite)];
    return Fail(write_error_);
  }
  return WriteTo(*file, buffer, count);
}

DosResult SimPc::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  Record("Seek(" + std::to_string(handle) + "," + std::to_string(offset) + "," +
         std::to_string(static_cast<int>(from)) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (seek_error_ != 0 && handle >= kFirstOwnHandle) {
    ++fired_[static_cast<int>(Fault::kRefusedSeek)];
    return Fail(seek_error_);
  }
  if (from != SeekFrom::kStart && from != SeekFrom::kCurrent && from != SeekFrom::kEnd) {
    return Fail(dos::kInvalidFunction);
  }
  if (!file->disk()) return Succeed(0);
  const std::size_t size = file->kind == OpenFile::Kind::kDisk        ? file->node->bytes.size()
                           : file->kind == OpenFile::Kind::kStdinFile ? stdin_bytes_.size()
                                                                      : stdout_bytes_.size();
  const std::int64_t base = from == SeekFrom::kStart     ? 0
                            : from == SeekFrom::kCurrent ? file->position
                                                         : static_cast<std::int64_t>(size);
  // DOS keeps the position as 32 bits; one before the start wraps round.
  file->position = static_cast<std::uint32_t>(base + offset);
  return Succeed(file->position);
}

DosResult SimPc::GetDeviceInfo(std::uint16_t handle) {
  Record("GetDeviceInfo(" + std::to_string(handle) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (file->disk()) return Succeed(DiskFileInfoWord(file->drive));
  return Succeed(file->device_bits);
}

DosResult SimPc::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  Record("SetDeviceInfo(" + std::to_string(handle) + ",0x" + Hex(info, 2) + ")");
  OpenFile* file = Lookup(handle);
  if (file == nullptr) return Fail(dos::kInvalidHandle);
  if (const std::uint16_t error = SetDeviceWord(file->disk(), info, &file->device_bits);
      error != 0) {
    return Fail(error);
  }
  return Succeed(file->device_bits);
}

std::uint8_t SimPc::CurrentDrive() {
  Record("CurrentDrive()");
  return current_drive_;
}

DosResult SimPc::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  Record("CurrentDirectory(" + std::to_string(drive) + ")");
  const std::uint8_t which = drive == 0 ? current_drive_ : static_cast<std::uint8_t>(drive - 1);
  const Drive* d = DriveOf(which);
  if (d == nullptr || current_directory_fails_) return Fail(dos::kInvalidDrive);
  std::string text;
  for (const std::string& part : d->current) text += (text.empty() ? "" : "\\") + part;
  std::snprintf(path, sizeof path, "%s", text.c_str());
  return Succeed(0);
}

std::uint16_t SimPc::ExtendedError() {
  Record("ExtendedError()");
  return extended_error_.Last();
}

void SimPc::ResetDrives() { Record("ResetDrives()"); }

std::size_t SimPc::DeviceFaultText(char* out, std::size_t size) {
  Record("DeviceFaultText()");
  if (size == 0) return 0;
  const std::string text = printer_faulted_ ? printer_fault_text_ : std::string();
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

// ---------------------------------------------------------------------------
// System.

FarPtr SimPc::SystemVector(std::uint8_t vector) const {
  // Each vector of the system points at an entry of its own in the BIOS.
  return MakeFarPtr(0xF000, static_cast<std::uint16_t>(0x1000 + 4 * vector));
}

DosVersion SimPc::Version() {
  Record("Version()");
  return version_;
}

DosResult SimPc::ResizeProgramMemory(std::uint16_t paragraphs) {
  Record("ResizeProgramMemory(" + std::to_string(paragraphs) + ")");
  const DosResult result = arena_.Resize(Current().psp, paragraphs);
  if (!result.ok()) {
    extended_error_.Note(result.error);
    return result;
  }
  return Succeed(0);
}

std::uint16_t SimPc::ProgramMemory() {
  Record("ProgramMemory()");
  return processes_.size() == 1 ? program_loaded_paragraphs_ : arena_.BlockSize(Current().psp);
}

Environment SimPc::GetEnvironment() {
  Record("GetEnvironment()");
  return Environment{Current().environment.data(),
                     static_cast<std::uint16_t>(Current().environment.size())};
}

const Byte* SimPc::CommandTail() {
  Record("CommandTail()");
  return Current().tail.data();
}

bool SimPc::GetBreakCheck() {
  Record("GetBreakCheck()");
  return break_check_;
}

void SimPc::SetBreakCheck(bool on) {
  Record(std::string("SetBreakCheck(") + (on ? "1" : "0") + ")");
  break_check_ = on;
}

FarPtr SimPc::GetVector(std::uint8_t vector) {
  Record("GetVector(0x" + Hex(vector, 2) + ")");
  return vectors_[vector];
}

void SimPc::SetVector(std::uint8_t vector, FarPtr handler) {
  Record("SetVector(0x" + Hex(vector, 2) + "," + FarText(handler) + ")");
  vectors_[vector] = handler;
}

FarPtr SimPc::HandlerEntry(std::uint8_t vector) {
  Record("HandlerEntry(0x" + Hex(vector, 2) + ")");
  if (vector != kDivideVector && vector != kOverflowVector && vector != kCriticalErrorVector) {
    throw ContractViolation("HandlerEntry: the program has no entry for this vector");
  }
  return MakeFarPtr(Current().psp, static_cast<std::uint16_t>(0x0100 + vector));
}

void SimPc::SetProgramHandlers(ProgramHandlers* handlers) {
  Record("SetProgramHandlers()");
  Current().handlers = handlers;
}

void SimPc::ConsoleOutput(Byte character) {
  // One record for each run of bytes.
  std::string shown;
  if (character == kCr) {
    shown = "\\r";
  } else if (character == kLf) {
    shown = "\\n";
  } else if (character < 32 || character >= 127) {
    shown = "\\x" + Hex(character, 2);
  } else {
    shown = std::string(1, static_cast<char>(character));
  }
  const std::string prefix = "Console(\"";
  if (!calls_.empty() && calls_.back().compare(0, prefix.size(), prefix) == 0) {
    calls_.back().insert(calls_.back().size() - 2, shown);
    Tick();
  } else {
    Record(prefix + shown + "\")");
  }
  // Function 06h writes to standard output; its failures go unreported.
  if (OpenFile* out = Lookup(kStdOut)) (void)WriteTo(*out, &character, 1);
}

void SimPc::FlushKeyboard() {
  Record("FlushKeyboard()");
  keys_.clear();
}

Byte SimPc::FlushAndReadKey() {
  Record("FlushAndReadKey()");
  keys_.clear();
  OpenFile* in = Lookup(kStdIn);
  if (in == nullptr) return 0;
  if (in->kind == OpenFile::Kind::kCon) return ReadConsoleByte();
  Byte byte = 0;
  if (in->kind == OpenFile::Kind::kStdinFile && in->position < stdin_bytes_.size()) {
    byte = static_cast<Byte>(stdin_bytes_[in->position++]);
  }
  return byte;
}

void SimPc::Delay(std::uint16_t milliseconds) {
  Record("Delay(" + std::to_string(milliseconds) + ")");
  delayed_ms_ += milliseconds;
}

Byte SimPc::ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) {
  Record("ParseFilename(0x" + Hex(options, 2) + ")");
  std::uint32_t valid = 0;
  for (int d = 0; d < 26; ++d) {
    if (drives_[d]) valid |= std::uint32_t{1} << d;
  }
  return kelm::ParseFilename(text, options, fcb, valid);
}

DosResult SimPc::Exec(const char* path, const ExecParameters& parameters) {
  Record("Exec(" + std::string(path ? path : "") + ")");
  ExecCall call;
  call.path = path ? path : "";
  if (parameters.command_tail != nullptr) {
    const Byte count = parameters.command_tail[0];
    call.tail.assign(parameters.command_tail, parameters.command_tail + count + 2);
  }
  if (parameters.fcb1 != nullptr) call.fcb1.assign(parameters.fcb1, parameters.fcb1 + kFcbSize);
  if (parameters.fcb2 != nullptr) call.fcb2.assign(parameters.fcb2, parameters.fcb2 + kFcbSize);
  call.environment = parameters.environment;
  exec_calls_.push_back(call);

  if (exec_error_ != 0) {
    ++fired_[static_cast<int>(Fault::kExecError)];
    return Fail(exec_error_);
  }
  if (const std::uint16_t error = CheckExecRequest(parameters, Current().environment_segment);
      error != dos::kOk) {
    return Fail(error);
  }
  Resolved r = Resolve(path);
  if (r.error != 0) return Fail(r.error);
  if (r.device) return Fail(dos::kFileNotFound);
  if (auto fault = DriveFault(r.drive, false)) return Critical(*fault);
  if (r.node == nullptr) return Fail(dos::kFileNotFound);
  if (r.node->directory) return Fail(dos::kAccessDenied);

  // The child's memory: a copy of the environment, then the largest block.
  const std::vector<Byte>& environment = Current().environment;
  std::uint16_t environment_segment = 0;
  std::uint16_t program_segment = 0;
  if (const DosResult blocks =
          AllocateChildBlocks(arena_, ParagraphsOf(environment.size()), child_minimum_,
                              &environment_segment, &program_segment);
      !blocks.ok()) {
    return Fail(blocks.error);
  }

  auto child = std::make_unique<Process>();
  for (int h = 0; h < kMaxHandles; ++h) {
    if (Current().handles[h] && Current().handles[h]->inherit)
      child->handles[h] = Current().handles[h];
  }
  child->tail = call.tail;
  child->environment = environment;
  child->psp = program_segment;
  child->environment_segment = environment_segment;
  child->vector24_at_start = vectors_[kCriticalErrorVector];
  processes_.push_back(std::move(child));
  calls_.push_back("ChildStart()");

  // The child ends by returning its status or by terminating.
  struct EndOfChild {
    SimPc& pc;
    std::uint16_t env_segment, psp;
    ~EndOfChild() {
      // DOS gives back the child's critical-error vector and its memory.
      pc.vectors_[kCriticalErrorVector] = pc.processes_.back()->vector24_at_start;
      pc.processes_.pop_back();
      FreeChildBlocks(pc.arena_, env_segment, psp);
    }
  };
  int status = 0;
  {
    EndOfChild end{*this, environment_segment, program_segment};
    try {
      if (child_) {
        Machine m = machine();
        status = child_(m, call);
      }
    } catch (const ProgramExit& exit) {
      status = exit.status;
    }
  }
  status &= 0xFF;
  child_statuses_.push_back(status);
  Current().child_return_code = static_cast<std::uint16_t>(status);
  calls_.push_back("ChildEnd(" + std::to_string(status) + ")");
  return Succeed(0);
}

std::uint16_t SimPc::ChildReturnCode() {
  Record("ChildReturnCode()");
  return Current().child_return_code;
}

void SimPc::Terminate(std::uint8_t status) {
  Record("Terminate(" + std::to_string(status) + ")");
  throw ProgramExit{status, false};
}

void SimPc::TerminateDos1() {
  Record("TerminateDos1()");
  throw ProgramExit{0, true};
}

}  // namespace kelm::sim
