// The conventional memory model: the program's block grows and shrinks as
// DOS allows, a child gets the largest free block, and faults answer as the
// chain would.
#include "platform/common/memory_arena.h"

#include <gtest/gtest.h>

namespace kelm {
namespace {

constexpr std::uint16_t kEnv = 4;

TEST(MemoryArenaTest, AProgramLoadedIntoAllMemoryCannotGrow) {
  MemoryArena arena(kEnv, 0);
  const std::uint16_t all = arena.ProgramParagraphs();
  EXPECT_EQ(all, MemoryArena::kTop - arena.ProgramSegment());
  EXPECT_EQ(arena.LargestFree(), 0);
  const DosResult grow = arena.ResizeProgram(0xFFFF);
  EXPECT_EQ(grow.error, dos::kNotEnoughMemory);
  EXPECT_EQ(grow.value, all);
  EXPECT_TRUE(arena.ResizeProgram(all).ok());
}

TEST(MemoryArenaTest, ShrinkThenGrowBackToTheLargestOffered) {
  // The start of a program: shrink to its data, ask for everything (refused,
  // with the largest size), then take that.
  MemoryArena arena(kEnv, 0);
  const std::uint16_t all = arena.ProgramParagraphs();
  ASSERT_TRUE(arena.ResizeProgram(0x1000).ok());
  EXPECT_EQ(arena.ProgramParagraphs(), 0x1000);
  EXPECT_EQ(arena.LargestFree(), all - 0x1000 - 1);  // one paragraph for the new control block
  const DosResult refused = arena.ResizeProgram(0xFFFF);
  ASSERT_EQ(refused.error, dos::kNotEnoughMemory);
  EXPECT_EQ(refused.value, all);
  ASSERT_TRUE(arena.ResizeProgram(static_cast<std::uint16_t>(refused.value)).ok());
  EXPECT_EQ(arena.ProgramParagraphs(), all);
  EXPECT_EQ(arena.BlocksInUse(), 2);
}

TEST(MemoryArenaTest, AChildTakesTheLargestBlockAndGivesItBack) {
  MemoryArena arena(kEnv, 0);
  ASSERT_TRUE(arena.ResizeProgram(0x2000).ok());
  const std::uint16_t free_before = arena.LargestFree();
  const DosResult env = arena.Allocate(kEnv);
  ASSERT_TRUE(env.ok());
  const DosResult child = arena.AllocateLargest(0x1000);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(arena.BlockSize(static_cast<std::uint16_t>(child.value)), free_before - kEnv - 1);
  EXPECT_EQ(arena.LargestFree(), 0);
  // While the child holds memory the program cannot grow at all.
  EXPECT_EQ(arena.ResizeProgram(0x2001).value, 0x2000u);
  ASSERT_TRUE(arena.Free(static_cast<std::uint16_t>(child.value)).ok());
  ASSERT_TRUE(arena.Free(static_cast<std::uint16_t>(env.value)).ok());
  EXPECT_EQ(arena.LargestFree(), free_before);
  EXPECT_EQ(arena.Free(static_cast<std::uint16_t>(env.value)).error, dos::kInvalidBlock);
}

TEST(MemoryArenaTest, AChildThatDoesNotFitIsRefusedWithTheLargestBlock) {
  MemoryArena arena(kEnv, 0);
  const std::uint16_t all = arena.ProgramParagraphs();
  ASSERT_TRUE(arena.ResizeProgram(all - 0x0100).ok());
  const DosResult child = arena.AllocateLargest(0x1000);
  EXPECT_EQ(child.error, dos::kNotEnoughMemory);
  EXPECT_EQ(child.value, 0x00FFu);
  EXPECT_EQ(arena.BlocksInUse(), 2);
}

// The chain is a fixed table: once it is full, a request that needs another
// control block is refused as memory run out and leaves the chain as it was,
// while requests that need none still succeed.
TEST(MemoryArenaTest, AFullChainRefusesWhatNeedsAnotherControlBlock) {
  MemoryArena arena(kEnv, 0x1000);
  std::uint16_t last = 0;
  int allocated = 0;
  for (;;) {
    const DosResult block = arena.Allocate(1);
    if (!block.ok()) {
      EXPECT_EQ(block.error, dos::kNotEnoughMemory);
      EXPECT_EQ(block.value, arena.LargestFree());
      break;
    }
    last = static_cast<std::uint16_t>(block.value);
    ++allocated;
    ASSERT_LT(allocated, 0x1000);
  }
  // The program's two blocks, the ones taken and the free rest fill it.
  EXPECT_EQ(static_cast<std::size_t>(arena.BlocksInUse()) + 1, MemoryArena::kMaxBlocks);
  const std::uint16_t free_rest = arena.LargestFree();
  // Shrinking the program would leave a free block below one in use.
  EXPECT_EQ(arena.ResizeProgram(0x0800).error, dos::kNotEnoughMemory);
  EXPECT_EQ(arena.ProgramParagraphs(), 0x1000);
  // The last block can shrink and grow into the free rest above it, and the
  // free rest can be taken whole.
  EXPECT_TRUE(arena.Resize(last, 0).ok());
  EXPECT_TRUE(arena.Resize(last, 1).ok());
  EXPECT_EQ(arena.LargestFree(), free_rest);
  const DosResult rest = arena.Allocate(free_rest);
  ASSERT_TRUE(rest.ok());
  EXPECT_EQ(arena.LargestFree(), 0);
  // Freeing one gives the chain its room back.
  ASSERT_TRUE(arena.Free(static_cast<std::uint16_t>(rest.value)).ok());
  ASSERT_TRUE(arena.Free(last).ok());
  EXPECT_TRUE(arena.ResizeProgram(0x0800).ok());
  EXPECT_EQ(arena.ProgramParagraphs(), 0x0800);
}

TEST(MemoryArenaTest, ABlockThatIsNotThereIsInvalid) {
  MemoryArena arena(kEnv, 0x1000);
  EXPECT_EQ(arena.Resize(0x1234, 10).error, dos::kInvalidBlock);
  EXPECT_EQ(arena.Resize(arena.ProgramSegment() + 1, 10).error, dos::kInvalidBlock);
}

TEST(MemoryArenaTest, FaultsAnswerEveryRequestAndAreCounted) {
  MemoryArena arena(kEnv, 0x1000);
  arena.SetDestroyed(true);
  EXPECT_EQ(arena.ResizeProgram(0x800).error, dos::kArenaTrashed);
  EXPECT_EQ(arena.Allocate(1).error, dos::kArenaTrashed);
  EXPECT_EQ(arena.Free(arena.ProgramSegment()).error, dos::kArenaTrashed);
  EXPECT_EQ(arena.FaultsFired(), 3);
  arena.SetDestroyed(false);
  arena.SetResizeError(dos::kInvalidBlock);
  EXPECT_EQ(arena.ResizeProgram(0x800).error, dos::kInvalidBlock);
  EXPECT_EQ(arena.FaultsFired(), 4);
  arena.SetResizeError(0);
  EXPECT_TRUE(arena.ResizeProgram(0x800).ok());
  EXPECT_EQ(arena.ProgramParagraphs(), 0x800);
}

}  // namespace
}  // namespace kelm
