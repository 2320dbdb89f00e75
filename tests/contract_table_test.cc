// The shared table (tests/dos/contract_table.h) on the stand-ins: its Files
// cases on each backend of FilesContractTest, its file name parses on each
// of SystemContractTest. The transcripts must be the ones kept in
// tests/dos/contract.expected and contract_parse.expected, which the DOS
// runner CONTRACT.COM must also write in DOSBox (tests/dos/contract.sh).
// With KELM_CONTRACT_OUT set to a folder, they are also written there as
// BACKEND.TXT and BACKEND_PARSE.TXT.
#include "tests/dos/contract_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/files_contract.h"
#include "tests/system_contract.h"

namespace {

namespace table = kelm::contract_table;

// A fresh backend of the suite's kind for each case.
class StandIn final : public table::Machine {
 public:
  explicit StandIn(std::unique_ptr<kelm::contract::FilesBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::Files& files() override { return backend_->files(); }
  std::uint8_t ConsoleColumn() override { return backend_->ConsoleColumn(); }
  void MakeSetup(const table::Setup& setup) override {
    switch (setup.kind) {
      case table::Setup::Kind::kConsole:
        backend_->TypeAtConsole(Keys(setup.bytes));
        break;
      case table::Setup::Kind::kStandardConsole:
        backend_->StandardHandlesAtConsole(Keys(setup.bytes));
        break;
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
  // The keys that type `text`: CR as Enter, the others as their character.
  static std::vector<kelm::KeyCode> Keys(const char* text) {
    std::vector<kelm::KeyCode> keys;
    for (; *text != 0; ++text) {
      keys.push_back(*text == '\r' ? kelm::KeyCode{0x1C0D}
                                    : static_cast<kelm::KeyCode>(static_cast<unsigned char>(*text)));
    }
    return keys;
  }

  std::unique_ptr<kelm::contract::FilesBackend> backend_;
};

// Writes the transcript to KELM_CONTRACT_OUT when that is set.
void Keep(const std::string& name, const std::string& text) {
  if (const char* folder = std::getenv("KELM_CONTRACT_OUT"); folder != nullptr && *folder != 0) {
    std::ofstream(std::string(folder) + "/" + name, std::ios::binary) << text;
  }
}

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
  Keep(std::string(GetParam().name) + ".TXT", got);
  EXPECT_EQ(got, ReadText(KELM_SOURCE_DIR "/tests/dos/contract.expected"));
}

TEST_P(SystemContractTest, TheSharedParseTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  table::RunParseCases(system(), transcript, false);
  ASSERT_FALSE(transcript.full());
  const std::string got(transcript.data(), transcript.size());
  Keep(std::string(GetParam().name) + "_PARSE.TXT", got);
  EXPECT_EQ(got, ReadText(KELM_SOURCE_DIR "/tests/dos/contract_parse.expected"));
}
