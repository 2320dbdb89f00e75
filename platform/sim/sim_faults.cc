// The faults of the drives and the printer. See sim_faults.h.
#include "platform/sim/sim_faults.h"

#include <cstring>

namespace kelm::sim {

// ---------------------------------------------------------------------------
// Drives.

std::string FaultyDrive::Key(const DosPathParse& path) {
  std::string key(1, static_cast<char>('A' + path.drive));
  for (std::size_t i = 0; i < path.count; ++i) key += std::string("\\") + path.names[i].text;
  return key;
}

void FaultyDrive::Hold(const std::string& path, bool held) {
  DosPathParse parse;
  if (ParseDosPath(path.c_str(), 2, "", &parse) != dos::kOk) {
    throw ContractViolation("Hold: not a DOS path: " + path);
  }
  if (held) {
    held_.insert(Key(parse));
  } else {
    held_.erase(Key(parse));
  }
}

std::optional<DriverAnswer> FaultyDrive::MediumFault(std::uint8_t drive, bool writing) {
  const Medium& medium = Set(drive);
  std::uint8_t code = 0;
  if (medium.not_ready) {
    code = fault::kNotReady;
    fired_.Count(Fault::kNotReady);
  } else if (medium.unknown_medium) {
    code = fault::kUnknownMedium;
    fired_.Count(Fault::kUnknownMedium);
  } else if (medium.general_failure) {
    code = fault::kGeneralFailure;
    fired_.Count(Fault::kGeneralFailure);
  } else if (writing && medium.write_protected) {
    code = fault::kWriteProtected;
    fired_.Count(Fault::kWriteProtected);
  } else {
    return std::nullopt;
  }
  return DiskFault(drive, writing, code);
}

DriverAnswer FaultyDrive::Find(const DosPathParse& path, FindFor purpose, DriveEntry* entry) {
  // A device's name is answered without the medium.
  if (path.device == DosDevice::kNone) {
    if (auto fault = MediumFault(path.drive, purpose == FindFor::kCreating)) return *fault;
  }
  return target_.Find(path, purpose, entry);
}

DriverAnswer FaultyDrive::Open(const DosPathParse& path, std::uint8_t access) {
  if (held_.count(Key(path)) != 0) {
    fired_.Count(Fault::kSharingViolation);
    return SharingViolation();
  }
  const DriverAnswer opened = target_.Open(path, access);
  if (opened.ok()) open_[opened.value] = OpenFile{path.drive, false};
  return opened;
}

DriverAnswer FaultyDrive::Create(const DosPathParse& path, std::uint8_t attributes) {
  DriveEntry entry;
  if (const DriverAnswer found = target_.Find(path, FindFor::kCreating, &entry); !found.ok()) {
    return found;
  }
  if (entry.exists && held_.count(Key(path)) != 0) {
    fired_.Count(Fault::kSharingViolation);
    return SharingViolation();
  }
  if (!entry.exists && no_directory_entry_) {
    fired_.Count(Fault::kNoDirectoryEntry);
    return Refused(dos::kAccessDenied, dos::kCannotMake);
  }
  const DriverAnswer made = target_.Create(path, attributes);
  if (made.ok()) open_[made.value] = OpenFile{path.drive, true};
  return made;
}

DriverAnswer FaultyDrive::Read(DriverFile file, Byte* buffer, std::uint16_t count) {
  if (auto fault = MediumFault(open_.at(file).drive, /*writing=*/false)) return *fault;
  return target_.Read(file, buffer, count);
}

DriverAnswer FaultyDrive::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  OpenFile& open = open_.at(file);
  if (auto fault = MediumFault(open.drive, /*writing=*/true)) return *fault;
  open.written = true;
  return target_.Write(file, buffer, count);
}

DriverAnswer FaultyDrive::Close(DriverFile file) {
  const OpenFile open = open_.at(file);
  open_.erase(file);
  const DriverAnswer closed = target_.Close(file);
  // The directory entry of a written file is brought up to date on the disk.
  if (open.written) {
    if (auto fault = MediumFault(open.drive, /*writing=*/true)) return *fault;
  }
  return closed;
}

// ---------------------------------------------------------------------------
// The printer.

DriverAnswer FaultyPrinter::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  if (!fault_) return target_.Write(file, buffer, count);
  fired_.Count(Fault::kPrinter);
  const std::uint8_t code = *fault_;
  faulted_ = true;
  if (limit_ > 0 && fired_[Fault::kPrinter] >= limit_) fault_.reset();
  return DeviceFault(/*writing=*/true, code);
}

std::size_t FaultyPrinter::FaultText(char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::string text = faulted_ ? text_ : std::string();
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return n;
}

void FaultyPrinter::ForgetFault() {
  faulted_ = false;
  target_.ForgetFault();
}

}  // namespace kelm::sim
