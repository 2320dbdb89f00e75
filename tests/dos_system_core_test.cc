// The system rules that both stand-ins take from DosSystemCore: whose
// handlers a trap enters while a child runs, the vector 24h a child's end
// gives back, and the child's memory and refusals.
#include "platform/common/dos_system_core.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/common/process_blocks.h"

namespace kelm {
namespace {

class NoHandlerErrors final : public MachineErrors {
 public:
  void RaiseCriticalError(const CriticalError& fault) override { (void)fault; }
};

// Counts the traps it is given.
class CountingHandlers final : public ProgramHandlers {
 public:
  void CriticalErrorTrap(const CriticalError& fault) override { faults.push_back(fault.code); }
  void DivideErrorTrap(FarPtr where) override { traps.push_back(where); }
  void OverflowTrap(FarPtr where) override { traps.push_back(where); }
  void EndRequest(int signal) override { (void)signal; }
  std::vector<std::uint8_t> faults;
  std::vector<FarPtr> traps;
};

struct CoreRig {
  NoHandlerErrors errors;
  DosSystemCore core{errors, DosVersion{}, false, 4, 0x2000};
};

TEST(DosSystemCore, AChildsTrapsGoToWhicheverProcessesEntryTheVectorHolds) {
  CoreRig rig;
  DosSystemCore& core = rig.core;
  CountingHandlers parent;
  CountingHandlers child;
  core.SetProgramHandlers(&parent);
  core.SetVector(kCriticalErrorVector, core.HandlerEntry(kCriticalErrorVector));
  core.SetVector(kDivideVector, core.HandlerEntry(kDivideVector));
  const FarPtr parents_entry = core.HandlerEntry(kCriticalErrorVector);

  const ExecMemory memory = core.ChildMemory(kChildLeastParagraphs);
  std::uint16_t environment = 0;
  std::uint16_t program = 0;
  ASSERT_TRUE(AllocateChildBlocks(*memory.arena, memory.environment_paragraphs,
                                  memory.least_paragraphs, &environment, &program)
                  .ok());
  core.StartChild(program, environment);
  EXPECT_NE(core.HandlerEntry(kCriticalErrorVector), parents_entry);
  core.SetProgramHandlers(&child);
  // Until the child sets vector 24h, its faults are the parent's.
  EXPECT_TRUE(core.RaiseCriticalError(CriticalError{true, false, 2, fault::kNotReady}));
  core.SetVector(kCriticalErrorVector, core.HandlerEntry(kCriticalErrorVector));
  EXPECT_TRUE(core.RaiseCriticalError(CriticalError{true, false, 2, fault::kReadFault}));
  // The divide vector still holds the parent's entry.
  EXPECT_TRUE(core.RaiseDivideError(0x12345678));
  EXPECT_FALSE(core.RaiseOverflow(0x12345678));
  EXPECT_EQ(core.CurrentHandlers(), &child);

  core.EndChild();
  FreeChildBlocks(*memory.arena, environment, program);
  EXPECT_EQ(core.GetVector(kCriticalErrorVector), parents_entry);
  EXPECT_EQ(core.CurrentHandlers(), &parent);
  EXPECT_EQ(parent.faults, std::vector<std::uint8_t>{fault::kNotReady});
  EXPECT_EQ(child.faults, std::vector<std::uint8_t>{fault::kReadFault});
  EXPECT_EQ(parent.traps.size(), 1u);
  EXPECT_TRUE(child.traps.empty());
}

TEST(DosSystemCore, RefusalsLeaveTheirExtendedError) {
  CoreRig rig;
  DosSystemCore& core = rig.core;
  EXPECT_EQ(core.Refuse(dos::kFileNotFound).error, dos::kFileNotFound);
  EXPECT_EQ(rig.errors.extended_error.Last(), dos::kFileNotFound);

  // A resize the free memory above cannot give: 8 and the largest size.
  const DosResult grown = core.ResizeProgramMemory(0xFFFF);
  EXPECT_EQ(grown.error, dos::kNotEnoughMemory);
  EXPECT_GT(grown.value, 0x2000u);
  EXPECT_EQ(rig.errors.extended_error.Last(), dos::kNotEnoughMemory);
  // The block as loaded stays what ProgramMemory tells.
  ASSERT_TRUE(core.ResizeProgramMemory(0x1000).ok());
  EXPECT_EQ(core.ProgramMemory(), 0x2000);
  // A whole 64 KB block gives the largest buffer; past an image, the rest.
  EXPECT_EQ(core.FreeBytes(0), kLargestBuffer);
  EXPECT_EQ(core.FreeBytes(0x0F00), 0x100 * 16);
}

}  // namespace
}  // namespace kelm
