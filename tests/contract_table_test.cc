// The Files cases of the shared table (tests/dos/contract_table.h) on each
// backend of FilesContractTest: the transcript must be the one kept in
// tests/dos/contract.expected, which KELM's DOS runner CONTRACT.COM must
// also write in DOSBox (tests/dos/contract.sh). With KELM_CONTRACT_OUT set
// to a folder, the transcript is also written there as BACKEND.TXT.
#include "tests/dos/contract_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/files_contract.h"

namespace {

namespace table = kelm::contract_table;

// A fresh backend of the suite's kind for each case.
class StandIn final : public table::Machine {
 public:
  explicit StandIn(std::unique_ptr<kelm::contract::FilesBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::Files& files() override { return backend_->files(); }
  void MakeSetup(const table::Setup& setup) override {
    switch (setup.kind) {
      case table::Setup::Kind::kDirectory:
        backend_->MakeDirectory(setup.path);
        break;
      case table::Setup::Kind::kFile:
      case table::Setup::Kind::kReadOnlyFile:
        backend_->WriteHostFile(setup.path, setup.bytes);
        if (setup.kind == table::Setup::Kind::kReadOnlyFile) backend_->MakeReadOnly(setup.path);
        break;
      case table::Setup::Kind::kEnd:
        break;
    }
  }
  bool IsDosBox() const override { return false; }

 private:
  std::unique_ptr<kelm::contract::FilesBackend> backend_;
};

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TEST_P(FilesContractTest, TheSharedTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < table::kCaseCount; ++i) {
    StandIn machine(GetParam().make());
    table::RunCase(machine, i, transcript);
  }
  ASSERT_FALSE(transcript.full());
  const std::string got(transcript.data(), transcript.size());
  if (const char* folder = std::getenv("KELM_CONTRACT_OUT"); folder != nullptr && *folder != 0) {
    std::ofstream(std::string(folder) + "/" + GetParam().name + ".TXT", std::ios::binary) << got;
  }
  EXPECT_EQ(got, ReadText(KELM_SOURCE_DIR "/tests/dos/contract.expected"));
}
