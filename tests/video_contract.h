// One contract for kelm::Video and the BIOS teletype, run against every
// backend, so that the simulated PC's screen answers as the Linux host's
// does (and both as the PC BIOS does). The cases live in
// video_contract_test.cc as value-parameterised tests of VideoContractTest;
// a backend joins with a VideoBackend of its own, as contract_fixture.h
// shows.
//
// The factory is called once per test and must give a fresh display: text
// mode 3, 25 x 80, page 0 active, every cell a space in attribute 7.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"
#include "tests/contract_fixture.h"

namespace kelm::contract {

class VideoBackend {
 public:
  virtual ~VideoBackend() = default;

  virtual Video& video() = 0;
  // One byte of DOS console output to the display: the BIOS teletype at
  // the cursor.
  virtual void Teletype(Byte character) = 0;
  // How often the teletype rang the bell, or -1 when the backend cannot
  // tell (the case is then skipped).
  virtual int Bells() = 0;
  // The BIOS data area of the same machine.
  virtual Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) = 0;
  // Whether each page has text memory of its own.
  virtual bool PagesHaveTheirOwnText() = 0;
};

}  // namespace kelm::contract

class VideoContractTest : public kelm::contract::ContractTest<kelm::contract::VideoBackend> {
 protected:
  kelm::Video& video() { return backend().video(); }
  // Writes `text` through the teletype.
  void Output(const std::string& text) {
    for (char c : text) backend().Teletype(static_cast<kelm::Byte>(c));
  }
  // The characters of `row`, trailing blanks left out.
  std::string RowText(std::uint8_t row) {
    std::string text;
    for (std::uint8_t c = 0; c < video().GetState().columns; ++c) {
      text.push_back(static_cast<char>(video().ReadCell(row, c).character));
    }
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  }
};
