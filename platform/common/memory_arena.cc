// The conventional memory model behind ResizeProgramMemory and Exec.
#include "platform/common/memory_arena.h"

#include <algorithm>
#include <cassert>

namespace kelm {

MemoryArena::MemoryArena(std::uint16_t environment_paragraphs, std::uint16_t program_paragraphs) {
  std::uint32_t at = kFirstBlock + 1u;
  environment_segment_ = static_cast<std::uint16_t>(at);
  Insert(count_, {environment_segment_, environment_paragraphs, true});
  at += environment_paragraphs + 1u;
  program_segment_ = static_cast<std::uint16_t>(at);
  const std::uint32_t rest = kTop - at;
  assert(at < kTop && program_paragraphs <= rest);
  if (program_paragraphs == 0) program_paragraphs = static_cast<std::uint16_t>(rest);
  Insert(count_, {program_segment_, program_paragraphs, true});
  at += program_paragraphs;
  if (at < kTop) {
    // The free rest, with its own control block (which may leave it empty).
    Insert(count_, {static_cast<std::uint16_t>(at + 1u), static_cast<std::uint16_t>(kTop - at - 1u),
                    false});
  }
}

std::uint16_t MemoryArena::ProgramParagraphs() const { return BlockSize(program_segment_); }

DosResult MemoryArena::Fault(std::uint16_t error) {
  ++faults_fired_;
  DosResult result;
  result.error = error;
  return result;
}

int MemoryArena::Find(std::uint16_t segment) const {
  for (std::size_t i = 0; i < count_; ++i) {
    if (blocks_[i].segment == segment && blocks_[i].in_use) return static_cast<int>(i);
  }
  return -1;
}

void MemoryArena::Split(std::size_t index, std::uint16_t paragraphs) {
  Block& block = blocks_[index];
  if (block.paragraphs == paragraphs) return;
  // The paragraphs left over become a free block behind a new control block.
  const std::uint16_t left = static_cast<std::uint16_t>(block.paragraphs - paragraphs - 1u);
  const std::uint16_t segment = static_cast<std::uint16_t>(block.segment + paragraphs + 1u);
  block.paragraphs = paragraphs;
  if (index + 1 < count_ && !blocks_[index + 1].in_use) {
    // Merged at once with the free block above, which then starts lower.
    Block& above = blocks_[index + 1];
    above.paragraphs = static_cast<std::uint16_t>(above.paragraphs + left + 1u);
    above.segment = segment;
    return;
  }
  Insert(index + 1, {segment, left, false});
}

bool MemoryArena::SplitNeedsRoom(std::size_t index, std::uint16_t paragraphs) const {
  return count_ == kMaxBlocks && paragraphs < blocks_[index].paragraphs &&
         !(index + 1 < count_ && !blocks_[index + 1].in_use);
}

void MemoryArena::Insert(std::size_t index, Block block) {
  assert(count_ < kMaxBlocks && index <= count_);
  for (std::size_t i = count_; i > index; --i) blocks_[i] = blocks_[i - 1];
  blocks_[index] = block;
  ++count_;
}

void MemoryArena::Erase(std::size_t index) {
  for (std::size_t i = index; i + 1 < count_; ++i) blocks_[i] = blocks_[i + 1];
  --count_;
}

void MemoryArena::MergeFree() {
  for (std::size_t i = 0; i + 1 < count_;) {
    if (!blocks_[i].in_use && !blocks_[i + 1].in_use) {
      blocks_[i].paragraphs =
          static_cast<std::uint16_t>(blocks_[i].paragraphs + blocks_[i + 1].paragraphs + 1u);
      Erase(i + 1);
    } else {
      ++i;
    }
  }
}

DosResult MemoryArena::Resize(std::uint16_t segment, std::uint16_t paragraphs) {
  if (destroyed_) return Fault(dos::kArenaTrashed);
  if (resize_error_ != 0) return Fault(resize_error_);
  const int found = Find(segment);
  if (found < 0) return DosResult{dos::kInvalidBlock, 0};
  const std::size_t index = static_cast<std::size_t>(found);
  // The most the block can have: itself, and the free block above with its
  // control block.
  std::uint32_t most = blocks_[index].paragraphs;
  if (index + 1 < count_ && !blocks_[index + 1].in_use) {
    most += blocks_[index + 1].paragraphs + 1u;
  }
  DosResult result;
  if (paragraphs > most) {
    result.error = dos::kNotEnoughMemory;
    result.value = most;
    return result;
  }
  if (paragraphs < blocks_[index].paragraphs && SplitNeedsRoom(index, paragraphs)) {
    result.error = dos::kNotEnoughMemory;
    result.value = blocks_[index].paragraphs;
    return result;
  }
  if (paragraphs > blocks_[index].paragraphs) {
    // Take the free block above whole, then give back what is not needed.
    blocks_[index].paragraphs = static_cast<std::uint16_t>(most);
    Erase(index + 1);
  }
  if (paragraphs < blocks_[index].paragraphs) Split(index, paragraphs);
  result.value = segment;
  return result;
}

DosResult MemoryArena::Allocate(std::uint16_t paragraphs) {
  if (destroyed_) return Fault(dos::kArenaTrashed);
  for (std::size_t i = 0; i < count_; ++i) {
    if (!blocks_[i].in_use && blocks_[i].paragraphs >= paragraphs) {
      if (SplitNeedsRoom(i, paragraphs)) continue;
      blocks_[i].in_use = true;
      const std::uint16_t segment = blocks_[i].segment;
      if (paragraphs < blocks_[i].paragraphs) Split(i, paragraphs);
      DosResult result;
      result.value = segment;
      return result;
    }
  }
  DosResult result;
  result.error = dos::kNotEnoughMemory;
  result.value = LargestFree();
  return result;
}

DosResult MemoryArena::AllocateLargest(std::uint16_t minimum) {
  if (destroyed_) return Fault(dos::kArenaTrashed);
  const std::uint16_t largest = LargestFree();
  DosResult result;
  if (largest < minimum ||
      std::none_of(blocks_, blocks_ + count_, [](const Block& b) { return !b.in_use; })) {
    result.error = dos::kNotEnoughMemory;
    result.value = largest;
    return result;
  }
  return Allocate(largest);
}

DosResult MemoryArena::Free(std::uint16_t segment) {
  if (destroyed_) return Fault(dos::kArenaTrashed);
  const int found = Find(segment);
  if (found < 0) return DosResult{dos::kInvalidBlock, 0};
  blocks_[static_cast<std::size_t>(found)].in_use = false;
  MergeFree();
  return DosResult{};
}

std::uint16_t MemoryArena::LargestFree() const {
  std::uint16_t largest = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    const Block& block = blocks_[i];
    if (!block.in_use) largest = std::max(largest, block.paragraphs);
  }
  return largest;
}

std::uint16_t MemoryArena::BlockSize(std::uint16_t segment) const {
  const int found = Find(segment);
  return found < 0 ? 0 : blocks_[static_cast<std::size_t>(found)].paragraphs;
}

int MemoryArena::BlocksInUse() const {
  return static_cast<int>(
      std::count_if(blocks_, blocks_ + count_, [](const Block& b) { return b.in_use; }));
}

}  // namespace kelm
