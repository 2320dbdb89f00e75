// The real DOS machine: kelm's platform interface as the requests of a
// .COM program to DOS (interrupt 21h) and the PC BIOS (interrupts 10h, 15h
// and 16h), the text memory of the display and the BIOS data area. Each
// operation maps onto one request or one read of memory; the rules of DOS
// are DOS's own here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/dos/gates.h"
#include "platform/platform.h"

namespace kelm::realdos {

// Requests to interrupt 21h that can meet a disk or device fault. DOS calls
// the program's critical-error entry from inside the request, where the
// program may not make requests of its own; the entry notes the fault and
// answers, and once DOS has returned the program's handler is entered here,
// the extended error then what it was inside the request. A handler that
// returns leaves the request failed with error 83.
class DosRequests {
 public:
  void SetVersion(DosVersion version);
  void SetProgramHandlers(ProgramHandlers* handlers) { handlers_ = handlers; }
  ProgramHandlers* handlers() const { return handlers_; }
  // Makes the request; on a fault, enters the handler.
  void Call(Registers& registers);
  // The request's answer in the form of the platform interface.
  DosResult Result(const Registers& registers, std::uint32_t value);
  std::uint16_t ExtendedError();

 private:
  ProgramHandlers* handlers_ = nullptr;
  bool extended_errors_ = true;  // function 59h: DOS 3 and later
  std::uint16_t last_error_ = 0;
  bool fault_ = false;  // the last request met a fault
  // While the handler of a fault runs, before it makes a request of its
  // own: the extended error that the critical-error entry asked for.
  bool in_fault_ = false;
  std::uint16_t fault_extended_ = 0;
};

class DosFiles final : public Files {
 public:
  explicit DosFiles(DosRequests& requests) : requests_(requests) {}
  DosResult Create(const char* path, std::uint8_t attributes) override;
  DosResult Open(const char* path, std::uint8_t mode) override;
  DosResult Close(std::uint16_t handle) override;
  DosResult Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) override;
  DosResult Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) override;
  DosResult Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) override;
  DosResult GetDeviceInfo(std::uint16_t handle) override;
  DosResult SetDeviceInfo(std::uint16_t handle, std::uint16_t info) override;
  std::uint8_t CurrentDrive() override;
  DosResult CurrentDirectory(std::uint8_t drive, char (&path)[64]) override;
  DosResult TrueName(const char* path, char (&name)[kMaxPath]) override;
  std::uint16_t ExtendedError() override;
  void ResetDrives() override;

 private:
  DosRequests& requests_;
};

class DosVideo final : public Video {
 public:
  VideoState GetState() override;
  void SetMode(std::uint8_t mode) override;
  void SetActivePage(std::uint8_t page) override;
  CursorState GetCursor() override;
  void SetCursorPosition(std::uint8_t row, std::uint8_t column) override;
  void SetCursorShape(std::uint8_t start_line, std::uint8_t end_line) override;
  TextCell ReadCell(std::uint8_t row, std::uint8_t column) override;
  void WriteCell(std::uint8_t row, std::uint8_t column, TextCell cell) override;
  void ScrollUp(std::uint8_t top, std::uint8_t bottom, std::uint8_t lines,
                std::uint8_t attribute) override;

 private:
  // The text memory's segment and the offset of a cell of the active page.
  std::uint16_t CellSegment();
  std::uint16_t CellOffset(std::uint8_t row, std::uint8_t column);
};

class DosKeyboard final : public Keyboard {
 public:
  KeyCode ReadKey(bool extended) override;
  bool PeekKey(bool extended, KeyCode* key) override;
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override;
};

class DosSystem final : public System {
 public:
  explicit DosSystem(DosRequests& requests) : requests_(requests) {}
  DosVersion Version() override;
  DosResult ResizeProgramMemory(std::uint16_t paragraphs) override;
  std::uint16_t ProgramMemory() override;
  std::uint16_t ImageParagraphs() override;
  FreeMemory ProgramFreeMemory() override;
  FarPtr CodeAddress(const void* place) override;
  Environment GetEnvironment() override;
  Byte EnvironmentByte(std::uint16_t offset) override;
  const Byte* CommandTail() override;
  bool GetBreakCheck() override;
  void SetBreakCheck(bool on) override;
  FarPtr GetVector(std::uint8_t vector) override;
  void SetVector(std::uint8_t vector, FarPtr handler) override;
  FarPtr HandlerEntry(std::uint8_t vector) override;
  void SetProgramHandlers(ProgramHandlers* handlers) override;
  void ConsoleOutput(Byte character) override;
  void FlushKeyboard() override;
  Byte FlushAndReadKey() override;
  void Delay(std::uint16_t milliseconds) override;
  Byte ParseFilename(const Byte** text, Byte options, Byte (&fcb)[kFcbSize]) override;
  DosResult Exec(const char* path, const ExecParameters& parameters) override;
  std::uint16_t ChildReturnCode() override;
  [[noreturn]] void Terminate(std::uint8_t status) override;
  [[noreturn]] void TerminateDos1() override;

 private:
  // The environment block lies in a segment of its own (PSP:002Ch), up to
  // 32 KB; it is read there in place. A block with no end within 32 KB is
  // cut after its last whole entry that ends there.
  static constexpr std::uint16_t kEnvironmentLimit = 0x8000;

  DosRequests& requests_;
  std::uint16_t environment_segment_ = 0;
  std::uint16_t environment_kept_ = 0;  // the bytes of whole entries
  Byte command_tail_[129] = {};
  bool child_ran_ = false;
};

// The four interfaces of one DOS machine, as a program is given them.
class DosMachine {
 public:
  DosMachine();
  DosMachine(const DosMachine&) = delete;
  DosMachine& operator=(const DosMachine&) = delete;

  Machine& machine() { return machine_; }
  DosSystem& system() { return system_; }

 private:
  DosRequests requests_;
  DosFiles files_;
  DosVideo video_;
  DosKeyboard keyboard_;
  DosSystem system_;
  Machine machine_;
};

}  // namespace kelm::realdos
