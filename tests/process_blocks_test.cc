// The environment block, the command tail and the checks of a
// load-and-execute request, as both backends build and apply them.
#include "platform/common/process_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/memory_arena.h"

namespace kelm {
namespace {

std::string BlockOf(const char* const* entries) {
  static Byte block[kMaxEnvironmentBytes];
  const std::size_t size = BuildEnvironmentBlock(entries, block);
  return std::string(reinterpret_cast<const char*>(block), size);
}

TEST(EnvironmentBlock, EntriesInOrderWithoutTheMalformedAndWhatDoesNotFit) {
  const std::string big = "BIG=" + std::string(kMaxEnvironmentBytes, 'x');
  const char* entries[] = {"PATH=/bin", "=bad",          "noequals", "",
                           big.c_str(), "COMSPEC=C:\\X", nullptr};
  EXPECT_EQ(BlockOf(entries), std::string("PATH=/bin\0COMSPEC=C:\\X\0\0", 24));
  const char* none[] = {nullptr};
  EXPECT_EQ(BlockOf(none), std::string("\0\0", 2));
  EXPECT_EQ(BlockOf(nullptr), std::string("\0\0", 2));
  // An entry that fills the block to its last byte still fits.
  const std::string exact = "A=" + std::string(kMaxEnvironmentBytes - 4, 'y');
  const char* full[] = {exact.c_str(), "B=1", nullptr};
  EXPECT_EQ(BlockOf(full).size(), kMaxEnvironmentBytes);
}

TEST(CommandTail, ArgumentsJoinedWithBlanksAndCutTo127Bytes) {
  struct Case {
    std::vector<std::string> arguments;
    std::string text;
  };
  const Case cases[] = {
      {{}, ""},
      {{"/C Copy c:\\format.rpt LPT1:"}, "/C Copy c:\\format.rpt LPT1:"},
      {{"/C", "EXIT"}, "/C EXIT"},
      {{std::string(200, 'a')}, std::string(127, 'a')},
      {{std::string(125, 'a'), "b"}, std::string(125, 'a') + " b"},
      {{std::string(126, 'a'), "b"}, std::string(126, 'a') + " "},
  };
  for (const Case& c : cases) {
    std::vector<const char*> list;
    for (const std::string& argument : c.arguments) list.push_back(argument.c_str());
    list.push_back(nullptr);
    Byte tail[kCommandTailBytes];
    const std::size_t size = BuildCommandTail(list.data(), tail);
    ASSERT_EQ(size, c.text.size() + 2) << c.text;
    EXPECT_EQ(tail[0], c.text.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail + 1), c.text.size()), c.text);
    EXPECT_EQ(tail[size - 1], 13);
  }
}

TEST(ExecRequest, TailThenEnvironmentAreChecked) {
  Byte longest[129] = {127};
  longest[128] = 13;
  Byte too_long[130] = {128};
  too_long[129] = 13;
  const Byte no_cr[] = {1, 'x', 'y'};
  const Byte empty[] = {0, 13};
  struct Case {
    const Byte* tail;
    std::uint16_t environment;
    std::uint16_t error;
  };
  // DOS takes a tail as it finds it: one that counts 128 or lacks its CR
  // runs the program as well.
  const Case cases[] = {
      {empty, 0, dos::kOk},
      {longest, 0x0801, dos::kOk},
      {nullptr, 0x1234, dos::kInvalidFunction},
      {too_long, 0, dos::kOk},
      {no_cr, 0, dos::kOk},
      {no_cr, 0x1234, dos::kBadEnvironment},
      {empty, 0x1234, dos::kBadEnvironment},
  };
  for (const Case& c : cases) {
    ExecParameters parameters;
    parameters.command_tail = c.tail;
    parameters.environment = c.environment;
    EXPECT_EQ(CheckExecRequest(parameters, 0x0801), c.error)
        << "count " << (c.tail ? c.tail[0] : -1) << " environment " << c.environment;
  }
}

// The child's tail: the count, at most 127, that many bytes and a CR, read
// no further than DOS copies.
TEST(ExecRequest, TheChildsTailIsCutAtTheCountAndEndedByCr) {
  Byte too_long[130] = {128};
  for (std::size_t i = 1; i < sizeof too_long; ++i) too_long[i] = 'x';
  Byte tail[kCommandTailBytes] = {};
  ChildCommandTail(too_long, tail);
  EXPECT_EQ(tail[0], 127);
  EXPECT_EQ(tail[127], 'x');
  EXPECT_EQ(tail[128], 13);
  const Byte no_cr[] = {2, 'a', 'b', 'c'};
  ChildCommandTail(no_cr, tail);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(tail), 4), std::string("\x02"
                                                                             "ab\r"));
}

TEST(ChildBlocks, AllOrNothingAndGivenBack) {
  MemoryArena arena(4, 0);
  std::uint16_t environment = 0;
  std::uint16_t program = 0;
  // The program holds everything: not even the environment copy fits.
  EXPECT_EQ(AllocateChildBlocks(arena, 4, kChildLeastParagraphs, &environment, &program).error,
            dos::kNotEnoughMemory);
  EXPECT_EQ(arena.BlocksInUse(), 2);
  // Room for the environment copy but less than the least program block.
  ASSERT_TRUE(arena
                  .ResizeProgram(static_cast<std::uint16_t>(
                      MemoryArena::kTop - arena.ProgramSegment() - kChildLeastParagraphs))
                  .ok());
  EXPECT_EQ(AllocateChildBlocks(arena, 4, kChildLeastParagraphs, &environment, &program).error,
            dos::kNotEnoughMemory);
  EXPECT_EQ(arena.BlocksInUse(), 2);
  ASSERT_TRUE(arena.ResizeProgram(0x1000).ok());
  ASSERT_TRUE(AllocateChildBlocks(arena, 4, kChildLeastParagraphs, &environment, &program).ok());
  EXPECT_EQ(arena.BlocksInUse(), 4);
  EXPECT_GE(arena.BlockSize(program), kChildLeastParagraphs);
  EXPECT_EQ(arena.BlockSize(environment), 4);
  FreeChildBlocks(arena, environment, program);
  EXPECT_EQ(arena.BlocksInUse(), 2);
}

}  // namespace
}  // namespace kelm
