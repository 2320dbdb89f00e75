// One contract for kelm::Keyboard, run against every backend, so that the
// simulated PC's keyboard gives the codes the Linux host gives (and both
// the codes the PC BIOS gives). The cases live in keyboard_contract_test.cc
// as value-parameterised tests of KeyboardContractTest; a backend joins by
// giving a factory of KeyboardBackend, as for the Files contract
// (files_contract.h).
//
// The factory is called once per test and must give a fresh keyboard with
// an empty buffer, an enhanced keyboard on a model AT.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/platform.h"

namespace kelm::contract {

// Keys without a character, as the operator presses them.
enum class PressedKey : std::uint8_t { kLeft, kCtrlLeft, kDelete, kF11, kF12 };

class KeyboardBackend {
 public:
  virtual ~KeyboardBackend() = default;

  virtual Keyboard& keyboard() = 0;
  // The operator types the keys that give `text` (code page 437 bytes) on
  // a US keyboard.
  virtual void Type(const std::string& text) = 0;
  // The operator presses `key`.
  virtual void Press(PressedKey key) = 0;
  // Takes every key left in the buffer, as System::FlushKeyboard does.
  virtual void FlushKeys() = 0;
};

struct KeyboardBackendParam {
  const char* name;  // a GoogleTest name: letters and digits only
  std::function<std::unique_ptr<KeyboardBackend>()> make;
};

inline std::string KeyboardBackendName(const ::testing::TestParamInfo<KeyboardBackendParam>& info) {
  return info.param.name;
}

// What a failure or a skip prints for the parameter: the backend's name.
inline void PrintTo(const KeyboardBackendParam& param, std::ostream* out) { *out << param.name; }

}  // namespace kelm::contract

class KeyboardContractTest : public ::testing::TestWithParam<kelm::contract::KeyboardBackendParam> {
 protected:
  void SetUp() override { backend_ = GetParam().make(); }
  kelm::contract::KeyboardBackend& backend() { return *backend_; }
  kelm::Keyboard& keyboard() { return backend_->keyboard(); }

  std::unique_ptr<kelm::contract::KeyboardBackend> backend_;
};
