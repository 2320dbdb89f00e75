// A fresh folder for one test, removed with all it holds afterwards (also
// where a test took its permissions away), and the whole contents of a file
// written or read behind the program's back.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelm::test {

// The whole contents of a host file ("" when there is none).
inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Makes the file at `path` hold `bytes`, with the permissions `mode`.
inline void WriteAll(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << bytes;
  chmod(path.c_str(), mode);
}

class TempDir {
 public:
  explicit TempDir(const char* prefix = "kelm_test") {
    std::string pattern = (std::filesystem::temp_directory_path() / prefix).string() + "_XXXXXX";
    const char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr) << pattern;
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempDir() {
    if (path_ == "/tmp") return;
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kelm::test
