// DOS paths on the host: split, normalised and mapped onto the drives.
#include "platform/host/host_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/console_link.h"
#include "platform/host/host_display.h"
#include "platform/host/host_errors.h"
#include "platform/host/host_files.h"
#include "platform/host/host_paths.h"
#include "platform/host/signals.h"
#include "tests/host_test_support.h"

namespace kelm::host {
namespace {

namespace fs = std::filesystem;
using namespace testing_support;

TEST(HostPaths, SplitsAndNormalisesDosPaths) {
  struct Case {
    const char* path;
    std::uint16_t error;
    std::uint8_t drive;
    const char* parts;  // joined with '|'
    DeviceName device;
  };
  const Case cases[] = {
      {"C:\\FORMAT.RPT", 0, 2, "FORMAT.RPT", DeviceName::kNone},
      {"c:/dir/file.txt", 0, 2, "dir|file.txt", DeviceName::kNone},
      {"FILE", 0, 2, "FILE", DeviceName::kNone},
      {"d:\\a\\.\\b\\..\\c", 0, 3, "a|c", DeviceName::kNone},
      {"C:\\\\A\\\\B", 0, 2, "A|B", DeviceName::kNone},
      {"C:\\", 0, 2, "", DeviceName::kNone},
      {"C:\\..", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"C:\\A\\..\\..\\B", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"1:\\X", dos::kPathNotFound, 2, "", DeviceName::kNone},
      {"LPT1:", 0, 2, "LPT1:", DeviceName::kPrinter},
      {"lpt1", 0, 2, "lpt1", DeviceName::kPrinter},
      {"C:\\SUB\\PRN.TXT", 0, 2, "SUB|PRN.TXT", DeviceName::kPrinter},
      {"nul", 0, 2, "nul", DeviceName::kNul},
      {"C:\\X\\Con.dat", 0, 2, "X|Con.dat", DeviceName::kCon},
      {"LPT12", 0, 2, "LPT12", DeviceName::kNone},
      {"NULL", 0, 2, "NULL", DeviceName::kNone},
  };
  for (const Case& c : cases) {
    DosPath path;
    EXPECT_EQ(ParseDosPath(c.path, 2, &path), c.error) << c.path;
    if (c.error != 0) continue;
    std::string joined;
    for (const std::string& part : path.parts) joined += (joined.empty() ? "" : "|") + part;
    EXPECT_EQ(path.drive, c.drive) << c.path;
    EXPECT_EQ(joined, c.parts) << c.path;
    EXPECT_EQ(path.device, c.device) << c.path;
  }
  DosPath path;
  EXPECT_EQ(ParseDosPath(std::string(kMaxPath, 'A').c_str(), 2, &path), dos::kPathNotFound);
}

}  // namespace
}  // namespace kelm::host
