// Where the bytes of LPT1 go on the host, by the setting KELM_LPT1: the
// default file, an absolute file (appended), a device (a FIFO stands in for
// one: opened as it is, never made or cut), null:, and refused settings.
#include "platform/host/lpt1.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace kelm::host {
namespace {

namespace fs = std::filesystem;

class Lpt1Test : public testing::Test {
 protected:
  Lpt1Test() {
    char pattern[] = "/tmp/kelm_lpt1_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "/tmp";
  }
  ~Lpt1Test() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // One job of `bytes` on `setting`; the error text when it cannot start.
  std::string Print(const char* setting, const std::string& bytes) {
    PrinterOpening opening = OpenLpt1Job(setting, dir_);
    if (!opening.job) return opening.error;
    EXPECT_TRUE(opening.error.empty());
    EXPECT_EQ(opening.job->Write(reinterpret_cast<const Byte*>(bytes.data()), bytes.size()), 0);
    EXPECT_EQ(opening.job->Finish(), 0);
    return std::string();
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

const std::string kSetup("\x1b&l2a0O\x1b(s0p10H\r\n");

TEST_F(Lpt1Test, UnsetAppendsToTheDefaultFile) {
  const std::string spool = dir_ + "/kelm/lpt1.prn";
  EXPECT_EQ(Print(nullptr, kSetup), "");
  EXPECT_EQ(Print("", "second"), "");  // empty counts as unset
  EXPECT_EQ(ReadFile(spool), kSetup + "second");
  struct stat info;
  ASSERT_EQ(stat(spool.c_str(), &info), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0644u & ~mask);

  PrinterOpening nowhere = OpenLpt1Job(nullptr, "");
  EXPECT_FALSE(nowhere.job);
  EXPECT_NE(nowhere.error.find("lpt1.prn"), std::string::npos);
}

TEST_F(Lpt1Test, AbsolutePathIsAFileAppendedTo) {
  const std::string path = dir_ + "/printer.out";
  std::ofstream(path, std::ios::binary) << "before|";
  EXPECT_EQ(Print(path.c_str(), kSetup), "");
  EXPECT_EQ(ReadFile(path), "before|" + kSetup);

  const std::string fresh = dir_ + "/fresh.out";
  EXPECT_EQ(Print(fresh.c_str(), "x"), "");
  EXPECT_EQ(ReadFile(fresh), "x");

  const std::string missing = dir_ + "/no/such/folder/out";
  const std::string error = Print(missing.c_str(), "x");
  EXPECT_NE(error.find(missing), std::string::npos) << error;
  EXPECT_EQ(OpenLpt1Job(missing.c_str(), dir_).host_errno, ENOENT);
  EXPECT_EQ(OpenLpt1Job(dir_.c_str(), dir_).host_errno, EISDIR);
}

TEST_F(Lpt1Test, DeviceIsOpenedAsItIsNeverMadeOrCut) {
  const std::string fifo = dir_ + "/lp0";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // No reader: the printer is not ready, and nothing waits for ever.
  PrinterOpening offline = OpenLpt1Job(fifo.c_str(), dir_);
  EXPECT_FALSE(offline.job);
  EXPECT_EQ(offline.host_errno, ENXIO);
  EXPECT_NE(offline.error.find(fifo), std::string::npos);

  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(Print(fifo.c_str(), kSetup), "");
  char buffer[64];
  const ssize_t got = read(reader, buffer, sizeof buffer);
  close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), kSetup);
  struct stat info;
  ASSERT_EQ(stat(fifo.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  EXPECT_EQ(Print("/dev/null", kSetup), "");
  ASSERT_EQ(stat("/dev/null", &info), 0);
  EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(Lpt1Test, NullDiscards) {
  EXPECT_EQ(Print("null:", kSetup), "");
  EXPECT_FALSE(fs::exists(dir_ + "/kelm"));
  EXPECT_EQ(CheckLpt1Setting("null:"), "");
}

TEST_F(Lpt1Test, OtherSettingsAreRefusedWithTheirReason) {
  for (const char* setting : {"lpt2", "relative/file.prn", "NULL:", "null", " /abs",
                              "dir:", "socket://", "file:///tmp/x", "~/lpt1.prn"}) {
    PrinterOpening opening = OpenLpt1Job(setting, dir_);
    EXPECT_FALSE(opening.job) << setting;
    EXPECT_EQ(opening.host_errno, 0) << setting;
    EXPECT_NE(opening.error.find(std::string("KELM_LPT1=\"") + setting + "\""), std::string::npos)
        << opening.error;
    EXPECT_NE(opening.error.find("not a printer destination"), std::string::npos);
    EXPECT_EQ(CheckLpt1Setting(setting), opening.error);
  }
  EXPECT_EQ(CheckLpt1Setting(nullptr), "");
  EXPECT_EQ(CheckLpt1Setting("/dev/usb/lp0"), "");
  EXPECT_FALSE(fs::exists(dir_ + "/kelm"));
}

}  // namespace
}  // namespace kelm::host
