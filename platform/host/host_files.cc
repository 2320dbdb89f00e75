// DOS file and drive requests on the host; see host_files.h.
#include "platform/host/host_files.h"

namespace kelm::host {
namespace {

// The console's keyboard and teletype when a standard handle is the
// controlling terminal.
ConsoleKeys* ConsoleOf(HostEvents& events) {
  return events.IsConsole(0) || events.IsConsole(1) || events.IsConsole(2) ? &events : nullptr;
}

}  // namespace

HostFiles::HostFiles(HostFilesSettings settings, HostEvents& events)
    : FilesWrapper(kernel_),
      drive_(std::move(settings.drives), events),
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

HostFiles::~HostFiles() {
  GiveBackInput();
  FlushPending();
  ReleaseHeldFiles();
}

bool HostFiles::HoldsFor(const OpenHandle* handle) const {
  return handle != nullptr && handle->driver == &streams_ && streams_.Holding(handle->file);
}

DosResult HostFiles::Create(const char* path, std::uint8_t attributes) {
  FlushPending();
  return kernel_.Create(path, attributes);
}

DosResult HostFiles::Open(const char* path, std::uint8_t mode) {
  FlushPending();
  return kernel_.Open(path, mode);
}

DosResult HostFiles::Close(std::uint16_t handle) {
  FlushPending();
  return kernel_.Close(handle);
}

DosResult HostFiles::Read(std::uint16_t handle, Byte* buffer, std::uint16_t count) {
  // What is held back for standard output is written before a read that
  // may wait for input (a pipe, a terminal): whoever types sees it first.
  const OpenHandle* open = kernel_.Handle(handle);
  const bool at_hand = open != nullptr && !HoldsFor(open) &&
                       (open->disk || (open->driver == &streams_ && streams_.AtHand(open->file)));
  if (!at_hand) FlushPending();
  return kernel_.Read(handle, buffer, count);
}

DosResult HostFiles::Write(std::uint16_t handle, const Byte* buffer, std::uint16_t count) {
  // Bytes for a held-back standard output join what it holds (the streams
  // write what another one held first).
  const OpenHandle* open = kernel_.Handle(handle);
  const bool held = open != nullptr && open->driver == &streams_ && count > 0 &&
                    open->access != open_mode::kRead && streams_.HeldBack(open->file);
  if (!held) FlushPending();
  return kernel_.Write(handle, buffer, count);
}

DosResult HostFiles::Seek(std::uint16_t handle, std::int32_t offset, SeekFrom from) {
  FlushPending();
  return kernel_.Seek(handle, offset, from);
}

DosResult HostFiles::SetDeviceInfo(std::uint16_t handle, std::uint16_t info) {
  FlushPending();
  return kernel_.SetDeviceInfo(handle, info);
}

void HostFiles::ResetDrives() {
  FlushPending();
  kernel_.ResetDrives();
}

int HostFiles::HostDescriptor(std::uint16_t handle) const {
  const OpenHandle* open = kernel_.Handle(handle);
  if (open == nullptr) return -1;
  if (open->driver == &drive_) return drive_.Descriptor(open->file);
  if (open->driver == &streams_) return StandardStreams::Descriptor(open->file);
  return -1;
}

}  // namespace kelm::host
