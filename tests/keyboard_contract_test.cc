// The Keyboard contract (keyboard_contract.h): the cases, and the simulated
// PC as one backend. The Linux host joins in host_keyboard_contract_test.cc.
#include "tests/keyboard_contract.h"

#include <string>

#include "platform/common/bios_keys.h"
#include "platform/sim/sim_pc.h"

namespace kelm {
namespace {

using contract::PressedKey;

TEST_P(KeyboardContractTest, TypedBytesGiveTheKeysOfTheUsKeyboard) {
  // As the PC BIOS reports them.
  const struct {
    Byte typed;
    KeyCode key;
  } cases[] = {
      {'a', 0x1E61}, {'A', 0x1E41},  {'1', 0x0231},  {'!', 0x0221}, {' ', 0x3920}, {'\\', 0x2B5C},
      {'|', 0x2B7C}, {'`', 0x2960},  {'~', 0x297E},  {'/', 0x352F}, {'"', 0x2822}, {0, 0x0300},
      {1, 0x1E01},   {3, 0x2E03},    {8, 0x0E08},    {9, 0x0F09},   {10, 0x240A},  {13, 0x1C0D},
      {26, 0x2C1A},  {27, 0x011B},   {28, 0x2B1C},   {29, 0x1B1D},  {30, 0x071E},  {31, 0x0C1F},
      {127, 0x0E7F}, {0x82, 0x0082}, {0xFE, 0x00FE},
  };
  for (const auto& c : cases) {
    backend().Type(std::string(1, static_cast<char>(c.typed)));
    EXPECT_EQ(keyboard().ReadKey(true), c.key) << "byte " << int{c.typed};
  }
}

TEST_P(KeyboardContractTest, EveryByteTypesTheKeyOfTheTable) {
  for (int b = 0; b < 256; ++b) {
    backend().Type(std::string(1, static_cast<char>(b)));
    EXPECT_EQ(keyboard().ReadKey(true), UsKeyboardKey(static_cast<Byte>(b))) << "byte " << b;
  }
}

TEST_P(KeyboardContractTest, PeekLeavesTheKeyAndReadTakesIt) {
  KeyCode key = 0xFFFF;
  EXPECT_FALSE(keyboard().PeekKey(true, &key));
  EXPECT_FALSE(keyboard().PeekKey(false, &key));
  backend().Type("ab");
  for (bool extended : {true, false, true}) {
    ASSERT_TRUE(keyboard().PeekKey(extended, &key));
    EXPECT_EQ(key, 0x1E61);
  }
  EXPECT_EQ(keyboard().ReadKey(false), 0x1E61);
  ASSERT_TRUE(keyboard().PeekKey(true, &key));
  EXPECT_EQ(key, 0x3062);
  EXPECT_EQ(keyboard().ReadKey(true), 0x3062);
  EXPECT_FALSE(keyboard().PeekKey(true, &key));
}

TEST_P(KeyboardContractTest, TheStandardFunctionsLeaveOutTheEnhancedKeys) {
  backend().Press(PressedKey::kF11);
  backend().Press(PressedKey::kLeft);
  KeyCode key = 0;
  ASSERT_TRUE(keyboard().PeekKey(false, &key));  // F11 is taken out unreported
  EXPECT_EQ(key, key::kLeft);
  EXPECT_EQ(keyboard().ReadKey(false), key::kLeft);
  backend().Press(PressedKey::kF12);
  backend().Press(PressedKey::kCtrlLeft);
  EXPECT_EQ(keyboard().ReadKey(false), 0x7300);  // F12 dropped, Ctrl-Left kept
  backend().Press(PressedKey::kF11);
  backend().Press(PressedKey::kF12);
  backend().Press(PressedKey::kDelete);
  ASSERT_TRUE(keyboard().PeekKey(true, &key));
  EXPECT_EQ(key, key::kF11);
  EXPECT_EQ(keyboard().ReadKey(true), key::kF11);
  EXPECT_EQ(keyboard().ReadKey(true), key::kF12);
  EXPECT_EQ(keyboard().ReadKey(true), key::kDelete);
}

TEST_P(KeyboardContractTest, TheBiosBytesTellAnEnhancedKeyboardOnAnAt) {
  EXPECT_EQ(keyboard().ReadBiosByte(0x0040, 0x0096) & 0x10, 0x10);
  EXPECT_EQ(keyboard().ReadBiosByte(0x0000, 0x0496) & 0x10, 0x10);  // the same byte
  EXPECT_EQ(keyboard().ReadBiosByte(0xFFFF, 0x000E), 0xFC);
  EXPECT_EQ(keyboard().ReadBiosByte(0x0040, 0x0000), 0);  // one the stand-ins do not keep
}

// The simulated PC: typed text and keys go into its buffer as scripted.
class SimKeyboardBackend final : public contract::KeyboardBackend {
 public:
  Keyboard& keyboard() override { return pc_; }
  void Type(const std::string& text) override { pc_.PushKeys(text); }
  void FlushKeys() override { pc_.FlushKeyboard(); }
  void Press(PressedKey pressed) override {
    switch (pressed) {
      case PressedKey::kLeft:
        pc_.PushKey(key::kLeft);
        break;
      case PressedKey::kCtrlLeft:
        pc_.PushKey(scan::kCtrlLeft << 8);
        break;
      case PressedKey::kDelete:
        pc_.PushKey(key::kDelete);
        break;
      case PressedKey::kF11:
        pc_.PushKey(key::kF11);
        break;
      case PressedKey::kF12:
        pc_.PushKey(key::kF12);
        break;
    }
  }

 private:
  sim::SimPc pc_;
};

INSTANTIATE_TEST_SUITE_P(Sim, KeyboardContractTest,
                         ::testing::Values(KeyboardContractTest::Making<SimKeyboardBackend>("Sim")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm
