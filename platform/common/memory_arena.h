// A model of the 640 KB of conventional memory as DOS keeps it: a chain of
// blocks, each counted in 16-byte paragraphs and preceded by its one-paragraph
// memory control block. It answers the memory requests of a program (resize
// its own block, function 4Ah) and of load-and-execute (the child's
// environment and program blocks) with the errors DOS gives, so that both
// backends refuse what DOS would refuse. Faults (a destroyed chain, another
// error on resizing) are settings of the model, counted when they fire.
// Freestanding, as the rest of the shared kernel: the chain is a fixed table
// of control blocks, as DOS's own lies in the memory it describes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace kelm {

class MemoryArena {
 public:
  // The first paragraph above conventional memory (640 KB).
  static constexpr std::uint16_t kTop = 0xA000;
  // The memory control block of the first block the program owns: DOS and
  // its buffers lie below.
  static constexpr std::uint16_t kFirstBlock = 0x0800;
  // The most control blocks the chain holds, free ones included: far more
  // than a program and the children it runs use. A request that would need
  // one more is refused as memory that has run out (error 8).
  static constexpr std::size_t kMaxBlocks = 64;

  // Lays out, from kFirstBlock up: the program's environment block of
  // `environment_paragraphs`, the program's own block of `program_paragraphs`
  // (0: all the rest, as DOS loads a program into the largest block), and
  // the free rest up to kTop. REQUIRES: the blocks fit below kTop.
  MemoryArena(std::uint16_t environment_paragraphs, std::uint16_t program_paragraphs);

  // The segment of the program's block (its program segment prefix), of its
  // environment block, and the program block's size now.
  std::uint16_t ProgramSegment() const { return program_segment_; }
  std::uint16_t EnvironmentSegment() const { return environment_segment_; }
  std::uint16_t ProgramParagraphs() const;

  // Function 4Ah on the block at `segment`. Shrinking succeeds while the
  // chain has room for the free block it leaves; growing takes the free
  // block just above. Errors: 7 when the chain is destroyed, 8 when the
  // block cannot grow that far (value = the largest size it could have) or
  // the chain is full, 9 when no block in use starts at `segment`, or the
  // error set with SetResizeError.
  DosResult Resize(std::uint16_t segment, std::uint16_t paragraphs);
  DosResult ResizeProgram(std::uint16_t paragraphs) { return Resize(program_segment_, paragraphs); }

  // Function 48h: the first free block of at least `paragraphs`. value = its
  // segment. Errors: 7, 8 (value = the largest free block; also when the
  // block would have to be split and the chain is full).
  DosResult Allocate(std::uint16_t paragraphs);
  // What DOS gives a child program: the whole largest free block, which must
  // hold at least `minimum` paragraphs. value = its segment. Errors: 7, 8.
  DosResult AllocateLargest(std::uint16_t minimum);
  // Function 49h. Errors: 7, 9.
  DosResult Free(std::uint16_t segment);

  // The size of the largest free block.
  std::uint16_t LargestFree() const;
  // The size of the block in use at `segment`, 0 when there is none.
  std::uint16_t BlockSize(std::uint16_t segment) const;
  // How many blocks are in use (the program's two included).
  int BlocksInUse() const;

  // Faults. A destroyed chain answers every request with 7.
  void SetDestroyed(bool destroyed) { destroyed_ = destroyed; }
  // Every resize fails with `error` (0 turns this off).
  void SetResizeError(std::uint16_t error) { resize_error_ = error; }
  // How many requests the faults above have refused.
  int FaultsFired() const { return faults_fired_; }

 private:
  struct Block {
    std::uint16_t segment;  // the first paragraph after its control block
    std::uint16_t paragraphs;
    bool in_use;
  };

  DosResult Fault(std::uint16_t error);
  int Find(std::uint16_t segment) const;  // index of the block in use, or -1
  // Whether cutting block `index` to `paragraphs` needs a new control
  // block that the full chain has no room for.
  bool SplitNeedsRoom(std::size_t index, std::uint16_t paragraphs) const;
  void Split(std::size_t index, std::uint16_t paragraphs);
  void MergeFree();
  void Insert(std::size_t index, Block block);
  void Erase(std::size_t index);

  // In address order, each block's control block at segment - 1, the first
  // count_ blocks together covering [kFirstBlock, kTop).
  Block blocks_[kMaxBlocks] = {};
  std::size_t count_ = 0;
  std::uint16_t environment_segment_ = 0;
  std::uint16_t program_segment_ = 0;
  bool destroyed_ = false;
  std::uint16_t resize_error_ = 0;
  int faults_fired_ = 0;
};

}  // namespace kelm
