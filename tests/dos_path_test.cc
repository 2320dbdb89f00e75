// The DOS path rules that both backends share: drives, separators, "." and
// "..", the current directory, 8.3 folding, the names refused, and device
// names. What each backend then does with the parse is the Files contract's.
#include "platform/common/dos_path.h"

#include <gtest/gtest.h>

#include <string>

namespace kelm {
namespace {

struct Case {
  const char* path;
  const char* current;  // the current directory of drive C:
  std::uint16_t error;
  std::uint8_t drive;
  const char* names;  // joined with '|'
  DosDevice device;
  bool on_disk;  // drive_given || directories
};

TEST(DosPath, SplitsChecksAndFoldsPaths) {
  constexpr DosDevice kFile = DosDevice::kNone;
  constexpr std::uint16_t k3 = dos::kPathNotFound;
  constexpr std::uint16_t k2 = dos::kFileNotFound;
  const Case cases[] = {
      {"C:\\FORMAT.RPT", "", 0, 2, "FORMAT.RPT", kFile, true},
      {"c:/dir/file.txt", "", 0, 2, "DIR|FILE.TXT", kFile, true},
      {"FILE", "", 0, 2, "FILE", kFile, false},
      {"d:\\a\\.\\b\\..\\c", "", 0, 3, "A|C", kFile, true},
      {"C:\\", "", 0, 2, "", kFile, true},
      {"C:", "", 0, 2, "", kFile, true},
      {"C:\\SUB\\..", "", 0, 2, "", kFile, true},
      {"C:\\SUB\\.", "", 0, 2, "SUB", kFile, true},
      {"C:\\LONGFILENAME.TEXT", "", 0, 2, "LONGFILE.TEX", kFile, true},
      {"C:\\LONGDIRECTORY\\ABCDEFGHIJ", "", 0, 2, "LONGDIRE|ABCDEFGH", kFile, true},
      {"NAME.", "", 0, 2, "NAME", kFile, false},
      // The current directory, and ".." back out of it.
      {"FILE", "SUB\\DEEP", 0, 2, "SUB|DEEP|FILE", kFile, true},
      {"..\\FILE", "SUB\\DEEP", 0, 2, "SUB|FILE", kFile, true},
      {"\\FILE", "SUB\\DEEP", 0, 2, "FILE", kFile, true},
      // Refused: path not found.
      {"", "", k3, 2, "", kFile, false},
      {"1:\\X", "", k3, 2, "", kFile, false},
      {"C:\\..", "", k3, 2, "", kFile, false},
      {"C:\\A\\..\\..\\B", "", k3, 2, "", kFile, false},
      {"C:\\SUB\\\\D.TXT", "", k3, 2, "", kFile, false},
      {"C:\\SUB\\", "", k3, 2, "", kFile, false},
      {"C:\\*\\X", "", k3, 2, "", kFile, false},
      {"C:\\A+B\\X", "", k3, 2, "", kFile, false},
      {"C:\\A.B.C", "", k3, 2, "", kFile, false},
      {"C:\\.TXT", "", k3, 2, "", kFile, false},
      // Refused: a last name with a character no name may hold is not
      // found, as MS-DOS answers it, even in a folder that is not there.
      {"C:\\A+B.TXT", "", k2, 2, "", kFile, false},
      {"C:\\NODIR\\A+B.TXT", "", k2, 2, "", kFile, false},
      {"C:\\W*.TXT", "", k2, 2, "", kFile, false},
      {"C:\\W?.TXT", "", k2, 2, "", kFile, false},
      {"C:\\A|B", "", k2, 2, "", kFile, false},
      {"C:\\A\x01", "", k2, 2, "", kFile, false},
      // Devices, in any directory, with any extension and with a colon.
      {"LPT1:", "", 0, 2, "LPT1", DosDevice::kPrinter, false},
      {"lpt1", "", 0, 2, "LPT1", DosDevice::kPrinter, false},
      {"C:\\SUB\\PRN.TXT", "", 0, 2, "SUB|PRN.TXT", DosDevice::kPrinter, true},
      {"nul", "", 0, 2, "NUL", DosDevice::kNul, false},
      {"C:\\NODIR\\NUL", "", 0, 2, "NODIR|NUL", DosDevice::kNul, true},
      {"C:\\X\\Con.dat", "", 0, 2, "X|CON.DAT", DosDevice::kCon, true},
      {"AUX", "", 0, 2, "AUX", DosDevice::kPort, false},
      {"COM1", "", 0, 2, "COM1", DosDevice::kPort, false},
      {"com4:", "", 0, 2, "COM4", DosDevice::kPort, false},
      {"lpt2:", "", 0, 2, "LPT2", DosDevice::kPort, false},
      {"LPT3", "", 0, 2, "LPT3", DosDevice::kPort, false},
      {"NUL", "SUB", 0, 2, "SUB|NUL", DosDevice::kNul, true},
      {"LPT12", "", 0, 2, "LPT12", kFile, false},
      {"COM5", "", 0, 2, "COM5", kFile, false},
      {"NULL", "", 0, 2, "NULL", kFile, false},
      {"C:\\NUL\\X", "", 0, 2, "NUL|X", kFile, true},  // only the last name is a device
  };
  for (const Case& c : cases) {
    DosPathParse parse;
    EXPECT_EQ(ParseDosPath(c.path, 2, c.current, &parse), c.error) << c.path;
    if (c.error != 0) continue;
    std::string joined;
    for (std::size_t i = 0; i < parse.count; ++i) {
      joined += (i == 0 ? "" : "|") + std::string(parse.names[i].text);
    }
    EXPECT_EQ(parse.drive, c.drive) << c.path;
    EXPECT_EQ(joined, c.names) << c.path;
    EXPECT_EQ(parse.device, c.device) << c.path;
    EXPECT_EQ(parse.drive_given || parse.directories, c.on_disk) << c.path;
  }
}

TEST(DosPath, TheLongestPathIsOneByteShortOfTheLimit) {
  DosPathParse parse;
  std::string path = "C:\\";
  while (path.size() < kMaxPath - 1) path += "A\\";
  path.resize(kMaxPath - 1);
  if (path.back() == '\\') path.back() = 'B';
  EXPECT_EQ(ParseDosPath(path.c_str(), 2, "", &parse), dos::kOk);
  EXPECT_EQ(ParseDosPath((path + "C").c_str(), 2, "", &parse), dos::kPathNotFound);
  EXPECT_EQ(ParseDosPath(nullptr, 2, "", &parse), dos::kPathNotFound);
}

TEST(DosPath, PathDriveIsTheLetterGivenElseTheCurrent) {
  EXPECT_EQ(PathDrive("d:\\X", 2), 3);
  EXPECT_EQ(PathDrive("X", 2), 2);
  EXPECT_EQ(PathDrive("1:X", 2), 2);
  EXPECT_EQ(PathDrive("", 0), 0);
}

TEST(DosPath, OpenModesAndDeviceWords) {
  struct ModeCase {
    std::uint8_t mode;
    std::uint16_t error;
  } const modes[] = {
      {0x00, 0},
      {0x01, 0},
      {0x02, 0},
      {0x42, 0},
      {0x80, 0},
      {0x40, 0},
      {0x03, dos::kInvalidAccess},
      {0x08, dos::kInvalidAccess},
      {0x50, dos::kInvalidAccess},
      {0x70, dos::kInvalidAccess},
  };
  for (const ModeCase& c : modes) EXPECT_EQ(CheckOpenMode(c.mode), c.error) << int{c.mode};
  // As MS-DOS 4.00 gives them: every device's input not at its end (40h),
  // CON's fast output (10h); a file not written since it was opened (40h).
  EXPECT_EQ(DeviceInfoWord(DosDevice::kCon), 0xD3);
  EXPECT_EQ(DeviceInfoWord(DosDevice::kNul), 0xC4);
  EXPECT_EQ(DeviceInfoWord(DosDevice::kPrinter), 0xC0);
  EXPECT_EQ(DeviceInfoWord(DosDevice::kPort), 0xC0);
  EXPECT_EQ(DiskFileInfoWord(2, false), 0x42);
  EXPECT_EQ(DiskFileInfoWord(2, true), 0x02);

  std::uint16_t word = 0x0884;  // a high byte of the driver's, NUL
  EXPECT_EQ(SetDeviceWord(false, 0x20, &word), dos::kOk);
  EXPECT_EQ(word, 0x08A0);  // raw; the device bit stays whatever the low byte says
  EXPECT_EQ(SetDeviceWord(false, 0x0100, &word), dos::kInvalidFunction);
  EXPECT_EQ(SetDeviceWord(true, 0x20, &word), dos::kInvalidFunction);
  EXPECT_EQ(word, 0x08A0);
}

}  // namespace
}  // namespace kelm
