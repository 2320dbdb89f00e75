// The simulated PC as a test owns it: its parts put together, the program
// run and its end caught. See sim_pc.h.
#include "platform/sim/sim_pc.h"

#include "platform/common/dos_path.h"
#include "platform/dos_upper.h"

namespace kelm::sim {

SimPc::SimPc(const SimSettings& settings)
    : FilesWrapper(static_cast<Files&>(files_)),  // SimFiles is a FilesWrapper too
      display_(settings, record_),
      faulty_drive_(drive_),
      faulty_printer_(printer_),
      console_keys_(display_),
      system_(settings, record_, display_, drive_, kernel_, console_keys_, runner_),
      kernel_(system_, faulty_drive_, faulty_printer_, &console_keys_),
      files_(kernel_, system_, record_, console_keys_),
      runner_(system_, Machine{files_, display_, display_, system_}, record_) {
  // As DOS opens them: one CON for 0, 1 and 2, then AUX and PRN.
  kernel_.AttachStandardConsole(kStdErr);
  SetStdin(Stream::kConsole);
  SetStdout(Stream::kConsole);
  kernel_.AttachStandardDevices(faulty_printer_.Open(open_mode::kReadWrite).value);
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

int SimPc::Fired(Fault fault) const {
  if (fault == Fault::kArena) return system_.Fired(fault);
  return drive_.Fired(fault) + faulty_drive_.Fired(fault) + faulty_printer_.Fired(fault) +
         files_.Fired(fault) + system_.Fired(fault);
}

std::uint8_t SimPc::DriveIndex(char letter) {
  return static_cast<std::uint8_t>(DosUpper(letter) - 'A');
}

// ---------------------------------------------------------------------------
// Drives.

void SimPc::HoldFile(const std::string& path, bool held) {
  if (!drive_.FileExists(path)) throw ContractViolation("HoldFile: no such file: " + path);
  faulty_drive_.Hold(path, held);
}

void SimPc::SetCurrentDrive(char letter) {
  drive_.AddDrive(letter);
  kernel_.SetCurrentDrive(DriveIndex(letter));
}

void SimPc::SetCurrentDirectory(char letter, const std::string& directory) {
  drive_.AddDrive(letter);
  // As function 47h gives it: upper case, "\" between the names.
  std::string text;
  std::string part;
  for (std::size_t i = 0; i <= directory.size(); ++i) {
    if (i == directory.size() || directory[i] == '\\' || directory[i] == '/') {
      if (!part.empty()) text += (text.empty() ? "" : "\\") + part;
      part.clear();
    } else {
      part.push_back(DosUpper(directory[i]));
    }
  }
  if (text.size() >= 64) throw ContractViolation("SetCurrentDirectory: too long: " + directory);
  kernel_.SetCurrentDirectory(DriveIndex(letter), text.c_str());
}

void SimPc::SetWriteProtected(char letter, bool on) {
  drive_.AddDrive(letter);
  faulty_drive_.SetWriteProtected(DriveIndex(letter), on);
}
void SimPc::SetDriveNotReady(char letter, bool on) {
  drive_.AddDrive(letter);
  faulty_drive_.SetNotReady(DriveIndex(letter), on);
}
void SimPc::SetUnknownMedium(char letter, bool on) {
  drive_.AddDrive(letter);
  faulty_drive_.SetUnknownMedium(DriveIndex(letter), on);
}
void SimPc::SetGeneralFailure(char letter, bool on) {
  drive_.AddDrive(letter);
  faulty_drive_.SetGeneralFailure(DriveIndex(letter), on);
}

// ---------------------------------------------------------------------------
// Standard handles.

void SimPc::SetStdin(Stream stream, std::string bytes) {
  OpenHandle in;
  in.access = open_mode::kRead;
  switch (stream) {
    case Stream::kConsole:
      kernel_.AttachStandardConsole(kStdIn);
      return;
    case Stream::kFile:
      streams_.SetInput(std::move(bytes));
      in.kind = OpenHandle::Kind::kDevice;
      in.driver = &streams_;
      in.file = SimStandardStreams::kInput;
      in.disk = true;
      break;
    case Stream::kNul:
      in.kind = OpenHandle::Kind::kNul;
      in.info = DeviceInfoWord(DosDevice::kNul);
      break;
    case Stream::kPrinter:
      throw ContractViolation("standard input cannot be the printer");
  }
  kernel_.Attach(kStdIn, in);
}

void SimPc::SetStdout(Stream stream) {
  // Standard error stays the console: redirection changes only 0 and 1.
  OpenHandle out;
  out.access = open_mode::kWrite;
  switch (stream) {
    case Stream::kConsole:
      kernel_.AttachStandardConsole(kStdOut);
      return;
    case Stream::kFile:
      out.kind = OpenHandle::Kind::kDevice;
      out.driver = &streams_;
      out.file = SimStandardStreams::kOutput;
      out.disk = true;
      break;
    case Stream::kNul:
      out.kind = OpenHandle::Kind::kNul;
      out.info = DeviceInfoWord(DosDevice::kNul);
      break;
    case Stream::kPrinter:
      out.kind = OpenHandle::Kind::kDevice;
      out.driver = &faulty_printer_;
      out.file = faulty_printer_.Open(open_mode::kWrite).value;
      out.info = DeviceInfoWord(DosDevice::kPrinter);
      break;
  }
  kernel_.Attach(kStdOut, out);
}

std::vector<int> SimPc::OpenHandles() const {
  std::vector<int> open;
  for (int h = kFirstOwnHandle; h < kMaxHandles; ++h) {
    if (HandleOpen(h)) open.push_back(h);
  }
  return open;
}

bool SimPc::HandleOpen(int handle) const {
  return handle >= 0 && handle < kMaxHandles &&
         kernel_.Handle(static_cast<std::uint16_t>(handle)) != nullptr;
}

}  // namespace kelm::sim
