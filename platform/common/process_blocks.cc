// The blocks DOS hands a process; see process_blocks.h.
#include "platform/common/process_blocks.h"

#include "platform/common/memory_arena.h"

namespace kelm {
namespace {

constexpr Byte kCr = 13;

std::size_t Length(const char* text) {
  std::size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

bool IsEntry(const char* text) {
  if (text[0] == '=' || text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '=') return true;
  }
  return false;
}

}  // namespace

std::size_t BuildEnvironmentBlock(const char* const* entries, Byte (&block)[kMaxEnvironmentBytes],
                                  const char** left_out) {
  if (left_out != nullptr) *left_out = nullptr;
  std::size_t size = 0;
  if (entries != nullptr) {
    for (const char* const* entry = entries; *entry != nullptr; ++entry) {
      const char* text = *entry;
      if (!IsEntry(text)) continue;
      const std::size_t length = Length(text);
      // The entry, its zero, and the block's final zero must fit.
      if (size + length + 2 > kMaxEnvironmentBytes) {
        if (left_out != nullptr && *left_out == nullptr) *left_out = text;
        continue;
      }
      for (std::size_t i = 0; i < length; ++i) block[size++] = static_cast<Byte>(text[i]);
      block[size++] = 0;
    }
  }
  if (size == 0) block[size++] = 0;  // an empty block: two zero bytes
  block[size++] = 0;
  return size;
}

std::size_t BuildCommandTail(const char* const* arguments, Byte (&tail)[kCommandTailBytes]) {
  std::size_t count = 0;
  if (arguments != nullptr) {
    for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
      if (argument != arguments && count < kMaxTailText) tail[1 + count++] = ' ';
      for (const char* p = *argument; *p != '\0' && count < kMaxTailText; ++p) {
        tail[1 + count++] = static_cast<Byte>(*p);
      }
    }
  }
  tail[0] = static_cast<Byte>(count);
  tail[1 + count] = kCr;
  return count + 2;
}

std::uint16_t CheckExecRequest(const ExecParameters& parameters,
                               std::uint16_t environment_segment) {
  if (parameters.command_tail == nullptr) return dos::kInvalidFunction;
  if (parameters.environment != 0 && parameters.environment != environment_segment) {
    return dos::kBadEnvironment;
  }
  return dos::kOk;
}

void ChildCommandTail(const Byte* tail, Byte (&out)[kCommandTailBytes]) {
  const Byte count = tail[0] < kMaxExecTailCount ? tail[0] : kMaxExecTailCount;
  out[0] = count;
  for (std::size_t i = 1; i <= count; ++i) out[i] = tail[i];
  out[count + 1] = kCr;
}

DosResult AllocateChildBlocks(MemoryArena& arena, std::uint16_t environment_paragraphs,
                              std::uint16_t least_paragraphs, std::uint16_t* environment,
                              std::uint16_t* program) {
  const DosResult environment_block = arena.Allocate(environment_paragraphs);
  if (!environment_block.ok()) return DosResult{environment_block.error, 0};
  const DosResult program_block = arena.AllocateLargest(least_paragraphs);
  if (!program_block.ok()) {
    (void)arena.Free(static_cast<std::uint16_t>(environment_block.value));
    return DosResult{program_block.error, 0};
  }
  *environment = static_cast<std::uint16_t>(environment_block.value);
  *program = static_cast<std::uint16_t>(program_block.value);
  return DosResult{};
}

void FreeChildBlocks(MemoryArena& arena, std::uint16_t environment, std::uint16_t program) {
  (void)arena.Free(program);
  (void)arena.Free(environment);
}

}  // namespace kelm
