// One contract for kelm::Video and the BIOS teletype, run against every
// backend, so that the simulated PC's screen answers as the Linux host's
// does (and both as the PC BIOS does). The cases live in
// video_contract_test.cc as value-parameterised tests of VideoContractTest;
// a backend joins by giving a factory of VideoBackend, as for the Files
// contract (files_contract.h).
//
// The factory is called once per test and must give a fresh display: text
// mode 3, 25 x 80, page 0 active, every cell a space in attribute 7.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "platform/platform.h"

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

struct VideoBackendParam {
  const char* name;  // a GoogleTest name: letters and digits only
  std::function<std::unique_ptr<VideoBackend>()> make;
};

inline std::string VideoBackendName(const ::testing::TestParamInfo<VideoBackendParam>& info) {
  return info.param.name;
}

// What a failure or a skip prints for the parameter: the backend's name.
inline void PrintTo(const VideoBackendParam& param, std::ostream* out) { *out << param.name; }

}  // namespace kelm::contract

class VideoContractTest : public ::testing::TestWithParam<kelm::contract::VideoBackendParam> {
 protected:
  void SetUp() override { backend_ = GetParam().make(); }
  kelm::contract::VideoBackend& backend() { return *backend_; }
  kelm::Video& video() { return backend_->video(); }
  // Writes `text` through the teletype.
  void Output(const std::string& text) {
    for (char c : text) backend_->Teletype(static_cast<kelm::Byte>(c));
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

  std::unique_ptr<kelm::contract::VideoBackend> backend_;
};
