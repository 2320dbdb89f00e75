// One contract for kelm::Keyboard, run against every backend, so that the
// simulated PC's keyboard gives the codes the Linux host gives (and both
// the codes the PC BIOS gives). The cases live in keyboard_contract_test.cc
// as value-parameterised tests of KeyboardContractTest; a backend joins
// with a KeyboardBackend of its own, as contract_fixture.h shows.
//
// The factory is called once per test and must give a fresh keyboard with
// an empty buffer, an enhanced keyboard on a model AT.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/contract_fixture.h"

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

}  // namespace kelm::contract

class KeyboardContractTest : public kelm::contract::ContractTest<kelm::contract::KeyboardBackend> {
 protected:
  kelm::Keyboard& keyboard() { return backend().keyboard(); }
};
