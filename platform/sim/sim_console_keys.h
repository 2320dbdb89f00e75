// The keyboard and teletype that the kernel's CON reads and writes on the
// simulated PC: the scripted keyboard and the BIOS teletype of the display
// (sim_display.h). What the console reads echo is kept as well, for a test
// to look at.
#pragma once

#include <cstdint>
#include <string>

#include "platform/common/console_read.h"
#include "platform/sim/sim_display.h"

namespace kelm::sim {

class SimConsoleKeys final : public ConsoleKeys {
 public:
  explicit SimConsoleKeys(SimDisplay& display) : display_(display) {}
  SimConsoleKeys(const SimConsoleKeys&) = delete;
  SimConsoleKeys& operator=(const SimConsoleKeys&) = delete;

  KeyCode ReadKey() override { return display_.WaitForKey(/*extended=*/false, /*take=*/true); }
  void Teletype(Byte character) override {
    if (reading_) echo_.push_back(static_cast<char>(character));
    display_.Teletype(character);
  }
  std::uint8_t CursorColumn() override { return display_.CursorColumn(); }

  // While a read of a handle is under way, what reaches the teletype is
  // that read's echo.
  void SetReading(bool reading) { reading_ = reading; }
  // What the console reads echoed, every byte in order.
  const std::string& Echo() const { return echo_; }

 private:
  SimDisplay& display_;
  bool reading_ = false;
  std::string echo_;
};

}  // namespace kelm::sim
