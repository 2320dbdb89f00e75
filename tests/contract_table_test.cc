// The shared table (tests/dos/contract_table.h) on the stand-ins: its Files
// cases on each backend of FilesContractTest, its file name parses on each
// of SystemContractTest. The transcripts must be the ones kept in
// tests/dos/contract.expected and contract_parse.expected, which the DOS
// runner CONTRACT.COM must also write in DOSBox (tests/dos/contract.sh).
// With KELM_CONTRACT_OUT set to a folder, they are also written there as
// BACKEND.TXT and BACKEND_PARSE.TXT. The same for the System, Video,
// Keyboard and console read cases (contract_system.h, contract_video.h,
// contract_keys.h): BACKEND_SYSTEM.TXT and the like, against
// contract_system.expected and the like; the keyboard's run also writes the
// key feeder's KEYS.BIN and KEYS_ALL.BIN there.
#include "tests/dos/contract_table.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dos/contract_keys.h"
#include "tests/dos/contract_system.h"
#include "tests/dos/contract_video.h"
#include "tests/files_contract.h"
#include "tests/keyboard_contract.h"
#include "tests/system_contract.h"
#include "tests/video_contract.h"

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
      case table::Setup::Kind::kCurrentDirectory:
        ASSERT_TRUE(backend_->SetCurrentDirectory(setup.path));
        break;
      case table::Setup::Kind::kEnd:
        break;
    }
  }
  bool IsDosBox() const override { return false; }

  // The keys that type `text`: CR as Enter, the others as their character.
  static std::vector<kelm::KeyCode> Keys(const char* text) {
    std::vector<kelm::KeyCode> keys;
    for (; *text != 0; ++text) {
      keys.push_back(*text == '\r' ? kelm::KeyCode{0x1C0D}
                                   : static_cast<kelm::KeyCode>(static_cast<unsigned char>(*text)));
    }
    return keys;
  }

 private:
  std::unique_ptr<kelm::contract::FilesBackend> backend_;
};

// The System cases on a backend of SystemContractTest.
class SystemStandIn final : public table::system_table::Machine {
 public:
  explicit SystemStandIn(std::unique_ptr<kelm::contract::SystemBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::System& system() override { return backend_->system(); }
  kelm::Files& files() override { return backend_->files(); }
  void MakeSetup(const table::system_table::Setup& setup) override {
    const char* name = setup.name + 3;  // after "C:\"
    if (setup.kind == table::system_table::Setup::Kind::kDirectory) {
      backend_->MakeDirectory(name);
    } else {
      backend_->MakeProgram(name, setup.status);
    }
  }
  bool IsDosBox() const override { return false; }

 private:
  std::unique_ptr<kelm::contract::SystemBackend> backend_;
};

// The Video cases on a backend of VideoContractTest.
class VideoStandIn final : public table::video_table::Machine {
 public:
  explicit VideoStandIn(std::unique_ptr<kelm::contract::VideoBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::Video& video() override { return backend_->video(); }
  void Teletype(kelm::Byte character) override { backend_->Teletype(character); }
  kelm::Byte ReadBiosByte(std::uint16_t segment, std::uint16_t offset) override {
    return backend_->ReadBiosByte(segment, offset);
  }
  bool IsDosBox() const override { return false; }

 private:
  std::unique_ptr<kelm::contract::VideoBackend> backend_;
};

// The Keyboard cases on a backend of KeyboardContractTest: a key with a
// character is typed as that byte, one without as the key pressed.
class KeysStandIn final : public table::keys_table::Machine {
 public:
  explicit KeysStandIn(std::unique_ptr<kelm::contract::KeyboardBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::Keyboard* keyboard() override { return &backend_->keyboard(); }
  kelm::Files* files() override { return nullptr; }
  void FlushKeyboard() override { backend_->FlushKeys(); }
  void Type(const kelm::KeyCode* keys) override {
    for (; *keys != table::keys_table::kNoKey; ++keys) {
      const auto character = static_cast<char>(*keys & 0xFF);
      if (character != 0) {
        backend_->Type(std::string(1, character));
      } else {
        ASSERT_EQ(*keys, table::keys_table::key::kLeft) << "a key the stand-ins cannot press";
        backend_->Press(kelm::contract::PressedKey::kLeft);
      }
    }
  }
  bool IsDosBox() const override { return false; }

 private:
  std::unique_ptr<kelm::contract::KeyboardBackend> backend_;
};

// The console reads on a backend of FilesContractTest.
class ConsoleStandIn final : public table::keys_table::Machine {
 public:
  explicit ConsoleStandIn(std::unique_ptr<kelm::contract::FilesBackend> backend)
      : backend_(std::move(backend)) {}
  kelm::Keyboard* keyboard() override { return nullptr; }
  kelm::Files* files() override { return &backend_->files(); }
  void FlushKeyboard() override {}  // the backend is not used again
  void Type(const kelm::KeyCode* keys) override {
    std::vector<kelm::KeyCode> typed;
    for (; *keys != table::keys_table::kNoKey; ++keys) typed.push_back(*keys);
    ASSERT_TRUE(backend_->TypeAtConsole(typed)) << "a backend with no console";
  }
  bool IsDosBox() const override { return false; }

 private:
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

namespace {

// Compares a transcript with the one kept in tests/dos/`expected` and
// keeps it as `name`.
void ExpectKept(const table::Transcript& transcript, const std::string& name,
                const char* expected) {
  ASSERT_FALSE(transcript.full());
  const std::string got(transcript.data(), transcript.size());
  Keep(name, got);
  EXPECT_EQ(got, ReadText(std::string(KELM_SOURCE_DIR "/tests/dos/") + expected));
}

// The key feeder's KEYS.BIN: the keys of each case that DOSBox runs, one
// group a case: the Files cases' typed at the console first, then the
// keyboard cases', then the console reads' (the order CONTRACT.COM reads
// them). `all`: of every case, as CONTRACT.COM runs them on another DOS
// (KEYS_ALL.BIN).
std::string FeederKeys(bool all) {
  namespace keys = table::keys_table;
  std::string bytes;
  const auto group = [&bytes](const kelm::KeyCode* key, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      bytes.push_back(static_cast<char>(key[i] & 0xFF));
      bytes.push_back(static_cast<char>(key[i] >> 8));
    }
    bytes.append("\xFF\xFF", 2);
  };
  for (std::size_t i = 0; i < table::kCaseCount; ++i) {
    const table::Case& c = table::kCases[i];
    if (c.dosbox_departure != nullptr && !all) continue;
    for (const table::Setup* s = c.setup; s->kind != table::Setup::Kind::kEnd; ++s) {
      const bool console = s->kind == table::Setup::Kind::kConsole ||
                           s->kind == table::Setup::Kind::kStandardConsole;
      if (!console || s->bytes[0] == 0) continue;
      const std::vector<kelm::KeyCode> typed = StandIn::Keys(s->bytes);
      group(typed.data(), typed.size());
    }
  }
  const auto add = [&](const keys::Case* cases, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      if ((cases[i].dosbox_departure != nullptr && !all) || cases[i].keys[0] == keys::kNoKey) {
        continue;
      }
      std::size_t n = 0;
      while (cases[i].keys[n] != keys::kNoKey) ++n;
      group(cases[i].keys, n);
    }
  };
  add(keys::kKeyCases, keys::kKeyCaseCount);
  add(keys::kConsoleCases, keys::kConsoleCaseCount);
  return bytes;
}

}  // namespace

TEST_P(SystemContractTest, TheSharedSystemTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < table::system_table::kCaseCount; ++i) {
    SystemStandIn machine(GetParam().make());
    table::system_table::RunCase(machine, i, transcript);
  }
  ExpectKept(transcript, std::string(GetParam().name) + "_SYSTEM.TXT", "contract_system.expected");
}

TEST_P(VideoContractTest, TheSharedVideoTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < table::video_table::kCaseCount; ++i) {
    VideoStandIn machine(GetParam().make());
    table::video_table::RunCase(machine, i, transcript);
  }
  ExpectKept(transcript, std::string(GetParam().name) + "_VIDEO.TXT", "contract_video.expected");
}

TEST_P(KeyboardContractTest, TheSharedKeysTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < table::keys_table::kKeyCaseCount; ++i) {
    KeysStandIn machine(GetParam().make());
    table::keys_table::RunCase(machine, table::keys_table::kKeyCases[i], transcript);
  }
  ExpectKept(transcript, std::string(GetParam().name) + "_KEYS.TXT", "contract_keys.expected");
  Keep("KEYS.BIN", FeederKeys(false));
  Keep("KEYS_ALL.BIN", FeederKeys(true));
}

TEST_P(FilesContractTest, TheSharedConsoleTableGivesTheKeptTranscript) {
  static table::Transcript transcript;
  transcript = table::Transcript();
  for (std::size_t i = 0; i < table::keys_table::kConsoleCaseCount; ++i) {
    ConsoleStandIn machine(GetParam().make());
    table::keys_table::RunCase(machine, table::keys_table::kConsoleCases[i], transcript);
  }
  ExpectKept(transcript, std::string(GetParam().name) + "_CONSOLE.TXT",
             "contract_console.expected");
}
