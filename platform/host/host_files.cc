// DOS file and drive requests on the host; see host_files.h.
#include "platform/host/host_files.h"

namespace kelm::host {
namespace {

// The console's keyboard and teletype when a standard handle is the
// controlling terminal.
ConsoleKeys* ConsoleOf(MachineServices& events) {
  return events.IsConsole(0) || events.IsConsole(1) || events.IsConsole(2) ? &events : nullptr;
}

}  // namespace

HostDrivers::HostDrivers(HostFilesSettings settings, MachineServices& events)
    : drive_(std::move(settings.drives), events),
      printer_(std::move(settings.printer), events),
      streams_(events),
      kernel_(events, drive_, printer_, ConsoleOf(events)) {
  // CON is the console's keyboard and teletype when standard input or
  // output is the controlling terminal, else the standard streams.
  if (!events.IsConsole(0) && !events.IsConsole(1)) kernel_.SetConsoleDevice(&streams_);
  if (!settings.standard_handles) return;
  streams_.AttachStandard(kernel_);
  // PRN starts its LPT1 job at its first write and ends it at its close or
  // the end of the process.
  kernel_.AttachStandardDevices(printer_.StandardFile());
}

HostFiles::HostFiles(HostDrivers& drivers) : FilesWrapper(drivers.kernel()), drivers_(drivers) {}

HostFiles::~HostFiles() {
  drivers_.streams().GiveBackInput();
  FlushPending();
  drivers_.drive().ReleaseHeldFiles();
}

bool HostFiles::HoldsFor(const OpenHandle* handle) const {
  const StandardStreams& streams = drivers_.streams();
  return handle != nullptr && handle->driver == &streams && streams.Holding(handle->file);
}

DosResult HostFiles::Create(const char* path, std::uint8_t attributes) {
  FlushPending();
  return drivers_.kernel().Create(path, attributes);
}

DosResult HostFiles::Open(const char* path, std::uint8_t mode) {
  FlushPending();
  return drivers_.kernel().Open(path, mode);
}

DosResult HostFiles::Close(std::uint16_t handle) {
  FlushPending();
  return drivers_.kernel().Close(handle);
}

DosResult HostFiles::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  // What is held back for standard output is written before a read that
  // may wait for input (a pipe, a terminal): whoever types sees it first.
  const StandardStreams& streams = drivers_.streams();
  const OpenHandle* open = drivers_.kernel().Handle(handle);
  const bool at_hand = open != nullptr && !HoldsFor(open) &&
                       (open->disk || (open->driver == &streams && streams.AtHand(open->file)));
  if (!at_hand) FlushPending();
  return drivers_.kernel().Read(handle, buffer, count);
}

DosResult HostFiles::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  // Bytes for a held-back standard output join what it holds (the streams
  // write what another one held first).
  const StandardStreams& streams = drivers_.streams();
  const OpenHandle* open = drivers_.kernel().Handle(handle);
  const bool held = open != nullptr && open->driver == &streams && count > 0 &&
                    open->access != open_mode::kRead && streams.HeldBack(open->file);
  if (!held) FlushPending();
  return drivers_.kernel().Write(handle, buffer, count);
}

DosResult HostFiles::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  FlushPending();
  return drivers_.kernel().Seek(handle, offset, from);
}

DosResult HostFiles::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  FlushPending();
  return drivers_.kernel().SetDeviceInfo(handle, info);
}

void HostFiles::ResetDrives() {
  FlushPending();
  drivers_.kernel().ResetDrives();
}

}  // namespace kelm::host
