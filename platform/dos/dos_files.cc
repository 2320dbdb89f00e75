// Files and drives, and the requests that can meet a disk or device fault.
#include "platform/dos/dos_machine.h"

namespace kelm::realdos {

void DosRequests::SetVersion(DosVersion version) {
  extended_errors_ = version.major >= 3;
  // Fail is an answer from DOS 3 on; DOS 2 is told to ignore the fault,
  // and the program's handler then ends the program all the same.
  kelm_critical_answer = version.major >= 3 ? 3 : 0;
}

void DosRequests::Call(Registers& registers) {
  in_fault_ = false;
  kelm_critical_pending = 0;
  kelm_int21(&registers);
  fault_ = kelm_critical_pending != 0;
  if (!fault_) return;
  kelm_critical_pending = 0;
  const std::uint16_t ax = kelm_critical_ax;
  const std::uint16_t di = kelm_critical_di;
  CriticalError fault;
  fault.disk = (ax & 0x8000) == 0;
  fault.writing = (ax & 0x0100) != 0;
  fault.drive = static_cast<std::uint8_t>(ax & 0xFF);
  fault.code = static_cast<std::uint8_t>(di & 0xFF);
  in_fault_ = extended_errors_;
  fault_extended_ = kelm_critical_extended;
  if (handlers_ != nullptr) handlers_->CriticalErrorTrap(fault);
  in_fault_ = false;
}

DosResult DosRequests::Result(const Registers& registers, std::uint32_t value) {
  DosResult result;
  if (fault_) {
    result.error = dos::kFailOnInt24;
  } else if (registers.carry()) {
    result.error = registers.ax;
  } else {
    result.value = value;
    return result;
  }
  last_error_ = result.error;
  return result;
}

std::uint16_t DosRequests::ExtendedError() {
  if (in_fault_) return fault_extended_;
  if (!extended_errors_) return last_error_;
  Registers r = Request(0x59);
  kelm_int21(&r);
  return r.ax;
}

DosResult DosFiles::Create(const char* path, std::uint8_t attributes) {
  Registers r = Request(0x3C);
  r.cx = attributes;
  r.dx = Offset(path);
  requests_.Call(r);
  return requests_.Result(r, r.ax);
}

DosResult DosFiles::Open(const char* path, std::uint8_t mode) {
  Registers r = Request(0x3D, mode);
  r.dx = Offset(path);
  requests_.Call(r);
  return requests_.Result(r, r.ax);
}

DosResult DosFiles::Close(std::uint16_t handle) {
  Registers r = Request(0x3E);
  r.bx = handle;
  requests_.Call(r);
  return requests_.Result(r, 0);
}

DosResult DosFiles::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  Registers r = Request(0x3F);
  r.bx = handle;
  r.cx = count;
  r.dx = Offset(buffer);
  requests_.Call(r);
  return requests_.Result(r, r.ax);
}

DosResult DosFiles::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  Registers r = Request(0x40);
  r.bx = handle;
  r.cx = count;
  r.dx = Offset(buffer);
  requests_.Call(r);
  return requests_.Result(r, r.ax);
}

DosResult DosFiles::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  Registers r = Request(0x42, static_cast<std::uint8_t>(from));
  const std::uint32_t distance = static_cast<std::uint32_t>(offset);
  r.bx = handle;
  r.cx = static_cast<std::uint16_t>(distance >> 16);
  r.dx = static_cast<std::uint16_t>(distance & 0xFFFF);
  requests_.Call(r);
  const std::uint32_t position = (static_cast<std::uint32_t>(r.dx) << 16) | r.ax;
  return requests_.Result(r, position);
}

DosResult DosFiles::GetDeviceInfo(std::uint16_t handle) {
  Registers r = Request(0x44, 0x00);
  r.bx = handle;
  requests_.Call(r);
  return requests_.Result(r, r.dx);
}

DosResult DosFiles::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  Registers r = Request(0x44, 0x01);
  r.bx = handle;
  r.dx = info & 0x00FF;
  requests_.Call(r);
  return requests_.Result(r, 0);
}

std::uint8_t DosFiles::CurrentDrive() {
  Registers r = Request(0x19);
  requests_.Call(r);
  return static_cast<std::uint8_t>(r.ax & 0xFF);
}

DosResult DosFiles::CurrentDirectory(std::uint8_t drive, char (&path)[64]) {
  Registers r = Request(0x47);
  r.dx = drive;
  r.si = Offset(path);
  requests_.Call(r);
  return requests_.Result(r, 0);
}

std::uint16_t DosFiles::ExtendedError() { return requests_.ExtendedError(); }

DosResult DosFiles::TrueName(const char* path, char (&name)[kMaxPath]) {
  name[0] = '\0';
  Registers r = Request(0x60);
  r.si = Offset(path);
  r.di = Offset(name);
  requests_.Call(r);
  return requests_.Result(r, 0);
}

void DosFiles::ResetDrives() {
  Registers r = Request(0x0D);
  requests_.Call(r);
}

}  // namespace kelm::realdos
