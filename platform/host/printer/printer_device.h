// PRN and LPT1 of the DOS kernel on the host: the LPT1 routes
// (printer/lpt1.h) as a character device. Each opening by name for writing
// is one job, started at the opening; PRN as handle 4 starts its job at its
// first write. A job ends at the close of its last handle, or is given up
// when the process ends without closing it. Reaching a printer may take a
// while: the screen is shown first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/common/dos_kernel.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_events.h"
#include "platform/host/printer/lpt1.h"

namespace kelm::host {

class PrinterDevice final : public CharDevice {
 public:
  // `options`: the printer's settings; their stop is the events' for each
  // job.
  PrinterDevice(Lpt1Options options, MachineServices& events);
  // Jobs still open end as at their close.
  ~PrinterDevice();
  PrinterDevice(const PrinterDevice&) = delete;
  PrinterDevice& operator=(const PrinterDevice&) = delete;

  DriverAnswer Open(std::uint8_t access) override;
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override;
  DriverAnswer Write(DriverFile file, const Byte* buffer, std::uint16_t count) override;
  DriverAnswer Close(DriverFile file) override;
  // The reason the last opening, write or end of a job failed ("" after a
  // successful opening).
  std::size_t FaultText(char* out, std::size_t size) override;
  void ForgetFault() override { last_error_.clear(); }

  const std::string& LastError() const { return last_error_; }
  // Tells the reason the last request failed on standard error, once
  // (Files::TellDeviceFault): "kelm-command: LPT1: ...".
  void TellFault();
  // The driver file of PRN as handle 4: no job until its first write.
  DriverFile StandardFile();
  // Gives up every job still open, as a job that did not end well (the
  // process ends without closing it: an end request, a fatal error).
  void AbandonJobs();

 private:
  struct Slot {
    bool used = false;
    std::unique_ptr<PrinterJob> job;
  };
  DriverFile NewSlot();
  // Opens the job of `slot`; `op` names the request for a failure.
  DriverAnswer StartJob(Slot& slot, HostOp op);
  // The failure of a job's request: `error` from the job (or its opening),
  // its account in `text`. A stopped job is dropped here first.
  DriverAnswer Failed(int error, std::string text, HostOp op,
                      std::unique_ptr<PrinterJob>* job = nullptr);

  // One line of the program's own on standard error, or on the console
  // when standard error is the console.
  void Tell(const std::string& text);

  Lpt1Options options_;
  MachineServices& events_;
  std::vector<Slot> slots_;
  std::string last_error_;
  bool fault_told_ = false;
};

}  // namespace kelm::host
