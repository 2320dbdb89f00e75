// The Video contract (video_contract.h) run against the Linux host's
// display without a terminal: the same text memory, cursor and teletype
// that the mirror draws on a terminal.
#include <memory>

#include "platform/host/terminal/host_display.h"
#include "tests/video_contract.h"

namespace kelm::host {
namespace {

class HostVideoBackend final : public contract::VideoBackend {
 public:
  Video& video() override { return display_; }
  void Teletype(Byte character) override { display_.Teletype(character); }
  int Bells() override { return -1; }  // the bell goes to the terminal as it is
  Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return display_.ReadBiosByte(segment, offset);
  }
  bool PagesHaveTheirOwnText() override { return false; }

 private:
  static HostDisplay::Options Headless() {
    HostDisplay::Options options;
    options.tty_path = nullptr;
    return options;
  }
  HostDisplay display_{Headless()};
};

INSTANTIATE_TEST_SUITE_P(Host, VideoContractTest,
                         ::testing::Values(VideoContractTest::Making<HostVideoBackend>("Host")),
                         contract::BackendName());

}  // namespace
}  // namespace kelm::host
