// What DOS hands a process besides its code: the environment block, the
// command tail in its program segment prefix, and, for load-and-execute, the
// checks of the request and the child's memory. Both backends build and
// check these here, so that a program sees the same blocks and the same
// refusals on the simulated PC and on the host. Freestanding: the blocks are
// written into the caller's buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

class MemoryArena;

// The largest environment block DOS keeps, both final zeros included.
inline constexpr std::size_t kMaxEnvironmentBytes = 32768;

// The command tail in a program segment prefix: the count byte at 80h and
// the text from 81h, within the prefix's last 128 bytes, so a tail counts at
// most 127 bytes. The CR that ends the text is kept after it, also when the
// text fills those bytes (a tail given to load-and-execute with the count
// 127, as the program builds it for its longest command).
inline constexpr std::size_t kMaxTailText = 127;
inline constexpr std::size_t kCommandTailBytes = kMaxTailText + 2;  // count, text, CR
inline constexpr Byte kMaxExecTailCount = 127;

// The least a child program is given, besides the copy of the environment:
// a program block of a whole 64 KB segment, which a .COM program (the
// command interpreter) takes for its code, data and stack.
inline constexpr std::uint16_t kChildLeastParagraphs = 0x1000;

// The environment block of `entries` (a null-ended array, like environ):
// each "NAME=value" entry in order with its zero byte, then one more zero
// byte (two zeros for no entries). Entries without a name or "=" are left
// out, and so is any entry that would make the block larger than
// kMaxEnvironmentBytes. `entries` may be nullptr. Returns the block's size;
// `left_out`, when given, is set to the first entry left out for want of
// room, else nullptr.
std::size_t BuildEnvironmentBlock(const char* const* entries, Byte (&block)[kMaxEnvironmentBytes],
                                  const char** left_out = nullptr);

// A process's own command tail of `arguments` (null-ended, may be nullptr)
// joined with single blanks: the count, the text cut to kMaxTailText bytes,
// CR. Returns the tail's size (count and CR included).
std::size_t BuildCommandTail(const char* const* arguments, Byte (&tail)[kCommandTailBytes]);

// The paragraphs that `bytes` take, rounded up.
constexpr std::uint16_t ParagraphsOf(std::size_t bytes) {
  return static_cast<std::uint16_t>((bytes + 15) / 16);
}

// The checks of a load-and-execute request once its program file is found,
// in DOS's order: 1 for a tail that is missing; 10 for an environment other
// than 0 (a copy of the program's own) or the program's own
// `environment_segment`. 0 when the request may go on.
std::uint16_t CheckExecRequest(const ExecParameters& parameters, std::uint16_t environment_segment);

// The child's tail from the one the request gives, which DOS takes as it
// finds it: its count, at most kMaxExecTailCount, then as many bytes and a
// CR, whether or not the request's text ended with one there.
void ChildCommandTail(const Byte* tail, Byte (&out)[kCommandTailBytes]);

// The child's blocks, as DOS makes them once the program file is found: a
// copy of the environment (`environment_paragraphs`), then the largest free
// block, of at least `least_paragraphs`. On success value = 0 and the
// segments are in `*environment` and `*program`; a refusal (7 or 8) leaves
// nothing allocated. FreeChildBlocks gives both back when the child ends.
DosResult AllocateChildBlocks(MemoryArena& arena, std::uint16_t environment_paragraphs,
                              std::uint16_t least_paragraphs, std::uint16_t* environment,
                              std::uint16_t* program);
void FreeChildBlocks(MemoryArena& arena, std::uint16_t environment, std::uint16_t program);

// The extended error (function 59h) that every failing request leaves, held
// once per machine and written by the files and the system alike.
class ExtendedErrorState {
 public:
  void Note(std::uint16_t error) { error_ = error; }
  std::uint16_t Last() const { return error_; }

 private:
  std::uint16_t error_ = dos::kOk;
};

}  // namespace kelm
