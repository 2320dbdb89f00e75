// The Keyboard contract (keyboard_contract.h) run against the Linux host:
// what a terminal sends for the keys (code page 437 characters in UTF-8,
// the xterm sequences of keys without a character) goes through the host's
// key decoder into the display's keyboard buffer, as the display's reads
// of the terminal put it there. The terminal's erase character is Ctrl-H,
// so that Backspace and Del are the PC's keys for 8 and 127.
#include <memory>
#include <string>

#include "platform/host/terminal/cp437.h"
#include "platform/host/terminal/host_display.h"
#include "platform/host/terminal/key_decoder.h"
#include "tests/keyboard_contract.h"

namespace kelm::host {
namespace {

using contract::PressedKey;

class HostKeyboardBackend final : public contract::KeyboardBackend {
 public:
  Keyboard& keyboard() override { return display_; }

  void Type(const std::string& text) override {
    for (char c : text) {
      const auto code = static_cast<Byte>(c);
      std::string bytes;
      if (code < 0x80) {
        bytes.push_back(c);
      } else {
        AppendCp437Utf8(code, &bytes);
      }
      Send(bytes);
    }
  }

  void FlushKeys() override { display_.FlushKeys(); }
  void Press(PressedKey pressed) override {
    switch (pressed) {
      case PressedKey::kLeft:
        Send("\x1b[D");
        break;
      case PressedKey::kCtrlLeft:
        Send("\x1b[1;5D");
        break;
      case PressedKey::kDelete:
        Send("\x1b[3~");
        break;
      case PressedKey::kF11:
        Send("\x1b[23~");
        break;
      case PressedKey::kF12:
        Send("\x1b[24~");
        break;
    }
  }

 private:
  // One read of the terminal, and the wait for more that follows it.
  void Send(const std::string& bytes) {
    decoder_.Feed(bytes, now_ms_);
    now_ms_ += 1000;
    decoder_.Expire(now_ms_);
    for (KeyCode key; decoder_.NextKey(&key);) display_.InjectKey(key);
  }

  static HostDisplay::Options Headless() {
    HostDisplay::Options options;
    options.tty_path = nullptr;
    return options;
  }
  HostDisplay display_{Headless()};
  KeyDecoder decoder_{0x08};
  std::int64_t now_ms_ = 0;
};

INSTANTIATE_TEST_SUITE_P(
    Host, KeyboardContractTest,
    ::testing::Values(KeyboardContractTest::Making<HostKeyboardBackend>("Host")),
    contract::BackendName());

}  // namespace
}  // namespace kelm::host
