// PRN and LPT1 on the host; see printer_device.h.
#include "platform/host/printer/printer_device.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/host/process/program_name.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {

PrinterDevice::PrinterDevice(Lpt1Options options, MachineServices& events)
    : options_(std::move(options)), events_(events) {}

PrinterDevice::~PrinterDevice() {
  for (Slot& slot : slots_) {
    if (slot.job) (void)slot.job->Finish();
  }
}

DriverFile PrinterDevice::NewSlot() {
  std::size_t index = 0;
  while (index < slots_.size() && slots_[index].used) ++index;
  if (index == slots_.size()) slots_.emplace_back();
  slots_[index].used = true;
  return static_cast<DriverFile>(index);
}

DriverFile PrinterDevice::StandardFile() { return NewSlot(); }

DriverAnswer PrinterDevice::Open(std::uint8_t access) {
  const DriverFile file = NewSlot();
  if (access != open_mode::kRead) {
    if (const DriverAnswer started = StartJob(slots_[file], HostOp::kOpenWrite); !started.ok()) {
      slots_[file] = Slot();
      return started;
    }
  }
  return Done(file);
}

DriverAnswer PrinterDevice::StartJob(Slot& slot, HostOp op) {
  events_.ShowScreen();
  options_.stop = events_.PrinterWaitStop();
  PrinterOpening opening = OpenLpt1Job(options_);
  if (!opening.job) {
    // A refused setting is a printer that is not there: not ready.
    return Failed(opening.host_errno != 0 ? opening.host_errno : ENXIO, std::move(opening.error),
                  op);
  }
  last_error_.clear();
  slot.job = std::move(opening.job);
  return Done();
}

DriverAnswer PrinterDevice::Read(DriverFile, Byte*, std::uint16_t) { return Done(0); }

DriverAnswer PrinterDevice::Write(DriverFile file, const Byte* buffer, std::uint16_t count) {
  if (file >= slots_.size() || !slots_[file].used) return Refused(dos::kInvalidHandle);
  Slot& slot = slots_[file];
  if (!slot.job) {  // PRN as handle 4: its job starts now, the screen shown first
    if (const DriverAnswer started = StartJob(slot, HostOp::kWrite); !started.ok()) return started;
  } else {
    events_.ShowScreen();  // a printer may take a while to take the bytes
  }
  // A stop that came since the last write ends the job before this one, as
  // one that comes in a wait does: a printer that takes every byte at once
  // (a file) never waits, and a long copy would otherwise go on to its end.
  if (events_.PrinterWaitStop().Requested()) {
    const char* setting = options_.lpt1.value();
    return Failed(ECANCELED, "LPT1: " + ShownValue(setting != nullptr ? setting : "") + ": stopped",
                  HostOp::kWrite, &slot.job);
  }
  if (const int error = slot.job->Write(buffer, count); error != 0) {
    return Failed(error, slot.job->error(), HostOp::kWrite, &slot.job);
  }
  return Done(count);
}

DriverAnswer PrinterDevice::Close(DriverFile file) {
  if (file >= slots_.size() || !slots_[file].used) return Done();
  std::unique_ptr<PrinterJob> job = std::move(slots_[file].job);
  slots_[file] = Slot();
  if (!job) return Done();
  events_.ShowScreen();
  if (const int error = job->Finish(); error != 0) {
    return Failed(error, job->error(), HostOp::kClose, &job);
  }
  return Done();
}

DriverAnswer PrinterDevice::Failed(int error, std::string text, HostOp op,
                                   std::unique_ptr<PrinterJob>* job) {
  last_error_ = std::move(text);
  fault_told_ = false;
  if (job != nullptr && *job && !(*job)->delivered().empty()) {
    // The printer may print the job though it failed: the operator is told
    // at once, before the run ends or a Retry sends the job again.
    Tell((*job)->delivered());
  }
  if (error == ECANCELED) {
    // Stopped in a wait: abandoned now (cancelled where the destination
    // allows), then the end request is acted on, which does not return.
    if (job != nullptr) job->reset();
    events_.ServiceSignals();
    last_error_ += " at the console (Ctrl-C); the job was broken off";
  }
  HostErrorContext context;
  context.op = op;
  context.device = true;
  context.drive = 0;
  return AnswerOf(MapHostError(error, context), events_);
}

void PrinterDevice::Tell(const std::string& text) {
  // On the console through its teletype, so that the screen stays in order.
  const bool console = events_.IsConsole(2);
  const std::string line = std::string(ProgramName()) + ": " + text + (console ? "\r\n" : "\n");
  if (console) {
    for (char c : line) events_.Teletype(static_cast<Byte>(c));
    events_.ShowScreen();
    return;
  }
  // After what standard output holds back, so that a run with both going
  // to one place reads in order.
  events_.FlushOutput();
  WriteStandardError(line);
}

void PrinterDevice::TellFault() {
  if (last_error_.empty() || fault_told_) return;
  fault_told_ = true;
  Tell(last_error_);
}

std::size_t PrinterDevice::FaultText(char* out, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t n = std::min(last_error_.size(), size - 1);
  std::memcpy(out, last_error_.data(), n);
  out[n] = '\0';
  return n;
}

void PrinterDevice::AbandonJobs() {
  for (Slot& slot : slots_) slot.job.reset();
}

}  // namespace kelm::host
