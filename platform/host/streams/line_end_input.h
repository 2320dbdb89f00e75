// Standard input that is not the console, read with Linux line ends
// adapted: a LF that does not follow a CR reads as CR LF (CR LF and a lone
// CR read as they are), so that a text written with Linux line ends gives
// DOS lines. A regular file is read ahead in blocks, and what was read
// ahead and not handed out is given back (its position set back) before
// anyone else could read the file: a child program, a key read from
// standard input directly, a move or close of the handle, the end of the
// process. A pipe or a terminal is read for the request alone, as bytes
// read ahead there could not be given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/platform.h"

namespace kelm::host {

class LineEndInput {
 public:
  // How much a read ahead of a regular file takes.
  static constexpr std::uint16_t kBlock = 0xF000;

  // Whether bytes read and not yet handed out are at hand.
  bool AtHand() const { return at_ < size_; }
  // Where the next read of the descriptor goes, when none are at hand, and
  // how many bytes it asks for: a block from a file, else what `count`
  // asks (at most 512).
  Byte* Space(bool file, std::uint16_t count, std::uint16_t* want);
  // The read into Space gave `got` bytes.
  void Filled(std::size_t got, bool file);
  // The bytes read and not yet handed out (for the terminal's echo).
  const Byte* bytes() const { return buffer_.get() + at_; }
  std::size_t size() const { return size_ - at_; }
  // Hands out up to `count` bytes, each LF with its CR; returns how many.
  std::uint16_t HandOut(Byte* buffer, std::uint16_t count);
  // Sets the file on `fd` back to the first byte not handed out.
  void GiveBack(int fd);

 private:
  std::unique_ptr<Byte[]> buffer_;
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  bool from_file_ = false;
  // Whether the last byte handed out was a CR, and whether the LF at at_
  // has had its CR handed out.
  bool after_cr_ = false;
  bool cr_given_ = false;
};

}  // namespace kelm::host
