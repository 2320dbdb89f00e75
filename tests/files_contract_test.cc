// The contract of kelm::Files (files_contract.h), and its run on the
// simulated PC. The host backend instantiates the same cases in
// host_files_contract_test.cc.
#include "tests/files_contract.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "platform/common/dos_path.h"
#include "platform/sim/sim_pc.h"

using kelm::Byte;
using kelm::DosResult;
using kelm::SeekFrom;
namespace dos = kelm::dos;
namespace open_mode = kelm::open_mode;

namespace {

std::uint16_t Handle(const DosResult& result) { return static_cast<std::uint16_t>(result.value); }

DosResult WriteText(kelm::Files& files, std::uint16_t handle, const std::string& text) {
  return files.Write(handle, reinterpret_cast<const Byte*>(text.data()),
                     static_cast<std::uint16_t>(text.size()));
}

std::string ReadAll(kelm::Files& files, std::uint16_t handle) {
  std::string text;
  Byte buffer[7];  // odd-sized, so reads end inside and at the end of the buffer
  while (true) {
    const DosResult got = files.Read(handle, buffer, sizeof buffer);
    EXPECT_TRUE(got.ok()) << got.error;
    if (!got.ok() || got.value == 0) return text;
    text.append(reinterpret_cast<const char*>(buffer), got.value);
  }
}

}  // namespace

TEST_P(FilesContractTest, CreateWritesANewFileAndCloseKeepsIt) {
  const DosResult created = files().Create("C:\\NEW.TXT", 0);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_GT(created.value, 2u);
  EXPECT_LT(created.value, static_cast<std::uint32_t>(kelm::kMaxHandles));
  const DosResult wrote = WriteText(files(), Handle(created), "hello");
  ASSERT_TRUE(wrote.ok());
  EXPECT_EQ(wrote.value, 5u);
  ASSERT_TRUE(files().Close(Handle(created)).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\NEW.TXT"), "hello");
}

// The old bytes are gone as the file is created, for any reader.
TEST_P(FilesContractTest, CreateTruncatesAnExistingFile) {
  backend().WriteHostFile("C:\\OLD.TXT", "old contents");
  const DosResult created = files().Create("C:\\OLD.TXT", 0);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(backend().ReadHostBytes("C:\\OLD.TXT"), "");  // at once
  const DosResult end = files().Seek(Handle(created), 0, SeekFrom::kEnd);
  ASSERT_TRUE(end.ok()) << end.error;
  EXPECT_EQ(end.value, 0u);
  EXPECT_EQ(backend().ReadHostBytes("C:\\OLD.TXT"), "");
  EXPECT_TRUE(files().Close(Handle(created)).ok());
}

// The refusals that the shared table (tests/dos/contract_table.h) does not
// hold: a bad mode refused before the file's read-only attribute is looked
// at, sharing mode 7, and a drive that is not mapped.
TEST_P(FilesContractTest, RefusalsCarryTheirDosCodes) {
  backend().WriteHostFile("C:\\LOCKED.TXT", "x");
  backend().MakeReadOnly("C:\\LOCKED.TXT");
  struct Case {
    const char* what;
    const char* path;
    std::uint8_t mode;
    std::uint16_t error;
  } const cases[] = {
      {"open with a bad mode", "C:\\LOCKED.TXT", 3, dos::kInvalidAccess},
      {"open with access 7", "C:\\LOCKED.TXT", 0x07, dos::kInvalidAccess},
      {"open with the reserved bit 3", "C:\\LOCKED.TXT", 0x08, dos::kInvalidAccess},
      {"open with sharing mode 5", "C:\\LOCKED.TXT", 0x50, dos::kInvalidAccess},
      {"open with sharing mode 7", "C:\\LOCKED.TXT", 0x70, dos::kInvalidAccess},
      {"open on an unmapped drive", "Q:\\A.TXT", open_mode::kRead, dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(files().Open(c.path, c.mode).error, c.error) << c.what;
    EXPECT_EQ(files().ExtendedError(), c.error) << c.what;
  }
  EXPECT_EQ(backend().ReadHostBytes("C:\\LOCKED.TXT"), "x");
}

TEST_P(FilesContractTest, AccessFollowsTheOpenMode) {
  backend().WriteHostFile("C:\\DATA.TXT", "abc");
  const DosResult reader = files().Open("C:\\DATA.TXT", open_mode::kRead);
  ASSERT_TRUE(reader.ok());
  EXPECT_EQ(WriteText(files(), Handle(reader), "z").error, dos::kAccessDenied);
  const DosResult writer = files().Open("C:\\DATA.TXT", open_mode::kWrite);
  ASSERT_TRUE(writer.ok());
  Byte byte;
  EXPECT_EQ(files().Read(Handle(writer), &byte, 1).error, dos::kAccessDenied);
  EXPECT_TRUE(files().Close(Handle(reader)).ok());
  EXPECT_TRUE(files().Close(Handle(writer)).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\DATA.TXT"), "abc");
}

TEST_P(FilesContractTest, OpenForWritingKeepsTheContentsUntilAZeroByteWriteCutsThem) {
  backend().WriteHostFile("C:\\FORMAT.RPT", "a much longer old setup line");
  const DosResult opened = files().Open("C:\\FORMAT.RPT", open_mode::kWrite);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t h = Handle(opened);
  EXPECT_EQ(backend().ReadHostBytes("C:\\FORMAT.RPT"), "a much longer old setup line");

  const DosResult cut = files().Write(h, nullptr, 0);
  ASSERT_TRUE(cut.ok()) << cut.error;
  EXPECT_EQ(cut.value, 0u);
  // Cut at once: another reader of the file finds it empty now.
  EXPECT_EQ(backend().ReadHostBytes("C:\\FORMAT.RPT"), "");
  EXPECT_EQ(WriteText(files(), h, "new").value, 3u);
  const DosResult end = files().Seek(h, 0, SeekFrom::kEnd);
  ASSERT_TRUE(end.ok()) << end.error;
  EXPECT_EQ(end.value, 3u);
  EXPECT_EQ(backend().ReadHostBytes("C:\\FORMAT.RPT"), "new");
  ASSERT_TRUE(files().Close(h).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\FORMAT.RPT"), "new");
}

TEST_P(FilesContractTest, ZeroByteWriteCutsAtTheCurrentPosition) {
  backend().WriteHostFile("C:\\CUT.TXT", "0123456789");
  const DosResult opened = files().Open("C:\\CUT.TXT", open_mode::kReadWrite);
  ASSERT_TRUE(opened.ok());
  const std::uint16_t h = Handle(opened);
  const DosResult moved = files().Seek(h, 4, SeekFrom::kStart);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.value, 4u);
  ASSERT_TRUE(files().Write(h, nullptr, 0).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\CUT.TXT"), "0123");  // at once, before any look
  EXPECT_EQ(files().Seek(h, 0, SeekFrom::kEnd).value, 4u);
  ASSERT_TRUE(files().Close(h).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\CUT.TXT"), "0123");
}

// A cut followed by writes: the host file ends at the cut as soon as it is
// made, and whatever looks next (the close, a read through the same handle
// or another one) finds the file ending where the cut and the writes after
// it left it.
TEST_P(FilesContractTest, WritesAfterACutLeaveNothingOfTheOldFile) {
  struct Case {
    const char* what;
    std::uint32_t cut_at;
    const char* written;
    const char* file;
  };
  const Case cases[] = {
      {"cut at the start, a shorter line", 0, "xy", "xy"},
      {"cut at the start, a longer line", 0, "abcdefghijkl", "abcdefghijkl"},
      {"cut inside, a line past the old end", 8, "XYZ", "01234567XYZ"},
      {"cut inside, nothing written", 4, "", "0123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int look = 0; look < 3; ++look) {  // the close, a read, another opening
      backend().WriteHostFile("C:\\CUT.TXT", "0123456789");
      const DosResult opened = files().Open("C:\\CUT.TXT", open_mode::kReadWrite);
      ASSERT_TRUE(opened.ok());
      const std::uint16_t h = Handle(opened);
      ASSERT_TRUE(files().Seek(h, static_cast<std::int32_t>(c.cut_at), SeekFrom::kStart).ok());
      ASSERT_TRUE(files().Write(h, nullptr, 0).ok());
      EXPECT_EQ(backend().ReadHostBytes("C:\\CUT.TXT"), std::string("0123456789", c.cut_at));
      ASSERT_EQ(WriteText(files(), h, c.written).value, std::strlen(c.written));
      if (look == 1) {
        ASSERT_TRUE(files().Seek(h, 0, SeekFrom::kStart).ok());
        EXPECT_EQ(ReadAll(files(), h), c.file);
      } else if (look == 2) {
        const DosResult other = files().Open("C:\\CUT.TXT", open_mode::kRead);
        ASSERT_TRUE(other.ok()) << other.error;
        EXPECT_EQ(ReadAll(files(), Handle(other)), c.file);
        EXPECT_TRUE(files().Close(Handle(other)).ok());
      }
      ASSERT_TRUE(files().Close(h).ok());
      EXPECT_EQ(backend().ReadHostBytes("C:\\CUT.TXT"), c.file) << "look " << look;
    }
  }
}

// Random runs of moves, writes, cuts (writes of nothing), reads and moves to
// the end on one read-write handle, checked at every step against a plain
// model of a DOS file: its bytes and the position. The seed is fixed, so a
// failure repeats.
TEST_P(FilesContractTest, RandomMovesWritesCutsAndReadsAgreeWithTheModel) {
  std::mt19937 random(17);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::string model = std::string("0123456789abcdefghij").substr(0, random() % 21);
    backend().WriteHostFile("C:\\RANDOM.TXT", model);
    const DosResult opened = files().Open("C:\\RANDOM.TXT", open_mode::kReadWrite);
    ASSERT_TRUE(opened.ok()) << opened.error;
    const std::uint16_t h = Handle(opened);
    std::size_t position = 0;
    for (int step = 0; step < 12; ++step) {
      switch (random() % 5) {
        case 0: {  // a move within the file
          position = random() % (model.size() + 1);
          const DosResult moved =
              files().Seek(h, static_cast<std::int32_t>(position), SeekFrom::kStart);
          ASSERT_TRUE(moved.ok());
          ASSERT_EQ(moved.value, position);
          break;
        }
        case 1: {  // a write of one to six letters
          const std::string text(1 + random() % 6, static_cast<char>('A' + step));
          ASSERT_EQ(WriteText(files(), h, text).value, text.size());
          model.resize(std::max(model.size(), position + text.size()));
          model.replace(position, text.size(), text);
          position += text.size();
          break;
        }
        case 2:  // a cut where the position is
          ASSERT_TRUE(files().Write(h, nullptr, 0).ok());
          model.resize(position);
          break;
        case 3: {  // a read of up to five bytes
          Byte buffer[5];
          const std::uint16_t want = static_cast<std::uint16_t>(1 + random() % 5);
          const DosResult got = files().Read(h, buffer, want);
          ASSERT_TRUE(got.ok());
          const std::string expected = model.substr(position, want);
          ASSERT_EQ(std::string(reinterpret_cast<const char*>(buffer), got.value), expected);
          position += expected.size();
          break;
        }
        default: {  // a move to the end
          const DosResult end = files().Seek(h, 0, SeekFrom::kEnd);
          ASSERT_TRUE(end.ok());
          ASSERT_EQ(end.value, model.size());
          position = model.size();
          break;
        }
      }
    }
    ASSERT_TRUE(files().Close(h).ok());
    EXPECT_EQ(backend().ReadHostBytes("C:\\RANDOM.TXT"), model);
  }
}

TEST_P(FilesContractTest, SeekReportsPositionsFromTheStart) {
  backend().WriteHostFile("C:\\SEEK.TXT", "abcdefgh");
  const DosResult opened = files().Open("C:\\SEEK.TXT", open_mode::kRead);
  ASSERT_TRUE(opened.ok());
  const std::uint16_t h = Handle(opened);
  EXPECT_EQ(files().Seek(h, 0, SeekFrom::kEnd).value, 8u);
  EXPECT_EQ(files().Seek(h, -3, SeekFrom::kEnd).value, 5u);
  EXPECT_EQ(files().Seek(h, -1, SeekFrom::kCurrent).value, 4u);
  Byte byte = 0;
  ASSERT_EQ(files().Read(h, &byte, 1).value, 1u);
  EXPECT_EQ(byte, 'e');
  EXPECT_EQ(files().Seek(h, 0, SeekFrom::kEnd).value, 8u);
  EXPECT_EQ(files().Read(h, &byte, 1).value, 0u);  // the end: 0 bytes, no error
  EXPECT_TRUE(files().Close(h).ok());
}

TEST_P(FilesContractTest, BadHandlesAreRefusedWithSix) {
  const DosResult created = files().Create("C:\\ONCE.TXT", 0);
  ASSERT_TRUE(created.ok());
  const std::uint16_t h = Handle(created);
  ASSERT_TRUE(files().Close(h).ok());
  Byte byte = 0;
  EXPECT_EQ(files().Close(h).error, dos::kInvalidHandle);
  EXPECT_EQ(files().ExtendedError(), dos::kInvalidHandle);
  EXPECT_EQ(files().Read(h, &byte, 1).error, dos::kInvalidHandle);
  EXPECT_EQ(files().Write(h, &byte, 1).error, dos::kInvalidHandle);
  EXPECT_EQ(files().Seek(h, 0, SeekFrom::kEnd).error, dos::kInvalidHandle);
  EXPECT_EQ(files().GetDeviceInfo(h).error, dos::kInvalidHandle);
  EXPECT_EQ(files().Close(19).error, dos::kInvalidHandle);
  EXPECT_EQ(files().Close(200).error, dos::kInvalidHandle);
}

TEST_P(FilesContractTest, NamesMatchInAnyCaseAndNewNamesAreUpperCase) {
  backend().MakeDirectory("C:\\Sub");
  backend().WriteHostFile("C:\\Sub\\Mixed.Txt", "found");
  const DosResult opened = files().Open("c:\\SUB\\mixed.TXT", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(ReadAll(files(), Handle(opened)), "found");
  EXPECT_TRUE(files().Close(Handle(opened)).ok());

  const DosResult created = files().Create("c:\\sub\\new.rpt", 0);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_TRUE(files().Close(Handle(created)).ok());
  std::vector<std::string> names = backend().ListDirectory("C:\\Sub");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Mixed.Txt", "NEW.RPT"}));

  // Forward slashes and a path without the drive name the same files.
  const DosResult again = files().Open("/sub/NEW.RPT", open_mode::kRead);
  EXPECT_TRUE(again.ok()) << again.error;
  if (again.ok()) {
    EXPECT_TRUE(files().Close(Handle(again)).ok());
  }
}

TEST_P(FilesContractTest, DriveAndDirectoryAreCAndTheRoot) {
  EXPECT_EQ(files().CurrentDrive(), 2);
  char path[64] = "garbage";
  ASSERT_TRUE(files().CurrentDirectory(0, path).ok());
  EXPECT_STREQ(path, "");
  ASSERT_TRUE(files().CurrentDirectory(3, path).ok());
  EXPECT_STREQ(path, "");
  EXPECT_EQ(files().CurrentDirectory(17, path).error, dos::kInvalidDrive);  // Q:, unmapped
}

TEST_P(FilesContractTest, DiskFileDeviceInfoNamesItsDriveAndRefusesRawMode) {
  const DosResult created = files().Create("C:\\INFO.TXT", 0);
  ASSERT_TRUE(created.ok());
  const DosResult info = files().GetDeviceInfo(Handle(created));
  ASSERT_TRUE(info.ok());
  EXPECT_EQ(info.value & kelm::device_info::kCharacterDevice, 0u);
  EXPECT_EQ(info.value & kelm::device_info::kDriveMask, 2u);
  EXPECT_EQ(files().SetDeviceInfo(Handle(created), kelm::device_info::kRaw).error,
            dos::kInvalidFunction);
  EXPECT_TRUE(files().Close(Handle(created)).ok());
}

TEST_P(FilesContractTest, NulIsACharacterDeviceThatSwallowsBytes) {
  const DosResult opened = files().Open("NUL", open_mode::kWrite);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const DosResult info = files().GetDeviceInfo(Handle(opened));
  ASSERT_TRUE(info.ok());
  EXPECT_NE(info.value & kelm::device_info::kCharacterDevice, 0u);
  EXPECT_NE(info.value & kelm::device_info::kNullDevice, 0u);
  const DosResult raw =
      files().SetDeviceInfo(Handle(opened), (info.value & 0xFF) | kelm::device_info::kRaw);
  ASSERT_TRUE(raw.ok()) << raw.error;
  EXPECT_NE(files().GetDeviceInfo(Handle(opened)).value & kelm::device_info::kRaw, 0u);
  EXPECT_EQ(WriteText(files(), Handle(opened), "gone").value, 4u);
  EXPECT_TRUE(files().Close(Handle(opened)).ok());
}

TEST_P(FilesContractTest, HandlesRunOutWithFour) {
  backend().WriteHostFile("C:\\MANY.TXT", "x");
  std::vector<std::uint16_t> open;
  DosResult result;
  for (int i = 0; i < kelm::kMaxHandles; ++i) {
    result = files().Open("C:\\MANY.TXT", open_mode::kRead);
    if (!result.ok()) break;
    open.push_back(Handle(result));
  }
  EXPECT_EQ(result.error, dos::kTooManyOpenFiles);
  // Handles 5 to 19: 0 to 4 are the standard ones, AUX and PRN.
  EXPECT_EQ(open.size(), static_cast<std::size_t>(kelm::kMaxHandles - 5));
  // A create without a free handle makes no file.
  EXPECT_EQ(files().Create("C:\\MORE.TXT", 0).error, dos::kTooManyOpenFiles);
  EXPECT_EQ(backend().ReadHostBytes("C:\\MORE.TXT"), std::nullopt);
  // A closed handle is no handle, and is the first one given out again.
  ASSERT_GE(open.size(), 2u);
  EXPECT_TRUE(files().Close(open[1]).ok());
  EXPECT_EQ(files().Close(open[1]).error, dos::kInvalidHandle);
  const DosResult reused = files().Open("C:\\MANY.TXT", open_mode::kRead);
  ASSERT_TRUE(reused.ok());
  EXPECT_EQ(Handle(reused), open[1]);
  open.erase(open.begin() + 1);
  open.push_back(Handle(reused));
  for (std::uint16_t h : open) EXPECT_TRUE(files().Close(h).ok());
  const DosResult after = files().Open("C:\\MANY.TXT", open_mode::kRead);
  EXPECT_TRUE(after.ok());
  if (after.ok()) {
    EXPECT_TRUE(files().Close(Handle(after)).ok());
  }
}

TEST_P(FilesContractTest, AFileHeldByAnotherProcessIsASharingViolation) {
  backend().WriteHostFile("C:\\HELD.TXT", "theirs");
  if (!backend().HoldFromOtherProcess("C:\\HELD.TXT")) {
    GTEST_SKIP() << "this backend cannot hold a file from another process";
  }
  for (std::uint8_t mode : {open_mode::kRead, open_mode::kWrite, open_mode::kReadWrite}) {
    EXPECT_EQ(files().Open("C:\\HELD.TXT", mode).error, dos::kAccessDenied) << int(mode);
    EXPECT_EQ(files().ExtendedError(), dos::kSharingViolation) << int(mode);
  }
  EXPECT_EQ(files().Create("C:\\HELD.TXT", 0).error, dos::kAccessDenied);
  EXPECT_EQ(files().ExtendedError(), dos::kSharingViolation);
  EXPECT_EQ(backend().ReadHostBytes("C:\\HELD.TXT"), "theirs");  // not cut by the create
}

TEST_P(FilesContractTest, AFullDiskCutsWritesShortWithoutAnError) {
  const DosResult created = files().Create("C:\\FULL.TXT", 0);
  ASSERT_TRUE(created.ok());
  if (!backend().FillDiskAfter(10)) {
    (void)files().Close(Handle(created));
    GTEST_SKIP() << "this backend cannot fill its disk";
  }
  const std::uint16_t h = Handle(created);
  const DosResult first = WriteText(files(), h, "0123456789abcdef");
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_LT(first.value, 16u);
  const DosResult second = WriteText(files(), h, "more");
  ASSERT_TRUE(second.ok()) << second.error;
  EXPECT_EQ(second.value, 0u);
  (void)files().Close(h);
  const std::optional<std::string> bytes = backend().ReadHostBytes("C:\\FULL.TXT");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes, std::string("0123456789abcdef").substr(0, first.value));
}

// The DOS path rules, one answer on every backend: names folded to 8.3, the
// names no file can have, "." and "..", device names in any directory that
// exists, and the ports nothing is behind.
TEST_P(FilesContractTest, PathsAnswerAsDosDoes) {
  backend().MakeDirectory("C:\\SUB");
  enum class Want : std::uint8_t {
    kFile,    // a disk file, made under the name in `stored`
    kDevice,  // a character device: no file made
    kRefused  // the DOS error `error`
  };
  struct Case {
    const char* path;
    bool create;
    Want want;
    std::uint16_t error;
    const char* stored;  // kFile: the name made in C:\ ("" for none made)
  } const cases[] = {
      {"C:\\LONGFILENAME.TEXT", true, Want::kFile, 0, "LONGFILE.TEX"},
      {"C:\\A+B.TXT", true, Want::kRefused, dos::kFileNotFound, ""},
      {"C:\\W*.TXT", true, Want::kRefused, dos::kFileNotFound, ""},
      {"C:\\W?.TXT", false, Want::kRefused, dos::kFileNotFound, ""},
      {"C:\\A+B\\X.TXT", false, Want::kRefused, dos::kPathNotFound, ""},
      {"C:\\SUB\\\\D.TXT", true, Want::kRefused, dos::kPathNotFound, ""},
      {"C:\\SUB\\", true, Want::kRefused, dos::kPathNotFound, ""},
      {"C:\\SUB\\..", false, Want::kRefused, dos::kAccessDenied, ""},
      {"C:\\SUB\\.", false, Want::kRefused, dos::kAccessDenied, ""},
      {"C:\\SUB\\..", true, Want::kRefused, dos::kAccessDenied, ""},
      {"C:\\", false, Want::kRefused, dos::kAccessDenied, ""},
      {"C:\\NODIR\\LPT1", false, Want::kRefused, dos::kPathNotFound, ""},
      {"C:\\NODIR\\NUL", false, Want::kRefused, dos::kPathNotFound, ""},
      {"Q:NUL", false, Want::kRefused, dos::kPathNotFound, ""},
      {"C:\\SUB\\NUL", false, Want::kDevice, 0, ""},
      {"C:\\SUB\\..\\SUB\\NUL.TXT", true, Want::kDevice, 0, ""},
      {"AUX", false, Want::kDevice, 0, ""},
      {"COM1", false, Want::kDevice, 0, ""},
      {"lpt2:", true, Want::kDevice, 0, ""},
      {"C:\\SUB\\COM4.DAT", true, Want::kDevice, 0, ""},
  };
  for (const Case& c : cases) {
    const DosResult result =
        c.create ? files().Create(c.path, 0) : files().Open(c.path, open_mode::kReadWrite);
    if (c.want == Want::kRefused) {
      EXPECT_EQ(result.error, c.error) << c.path;
      EXPECT_EQ(files().ExtendedError(), c.error) << c.path;
      continue;
    }
    ASSERT_TRUE(result.ok()) << c.path << ": " << result.error;
    const DosResult info = files().GetDeviceInfo(Handle(result));
    EXPECT_EQ((info.value & kelm::device_info::kCharacterDevice) != 0, c.want == Want::kDevice)
        << c.path;
    EXPECT_TRUE(files().Close(Handle(result)).ok()) << c.path;
  }
  std::vector<std::string> names = backend().ListDirectory("C:\\");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"LONGFILE.TEX", "SUB"}));
  EXPECT_EQ(backend().ListDirectory("C:\\SUB"), std::vector<std::string>{});
  // The long name and its folded form are one file.
  const DosResult again = files().Open("c:\\longfilename.textfile", open_mode::kRead);
  EXPECT_TRUE(again.ok()) << again.error;
  if (again.ok()) {
    EXPECT_TRUE(files().Close(Handle(again)).ok());
  }
}

// The attribute byte of a create: a directory or a volume label is refused
// with 5 and makes nothing; the read-only attribute makes a file that its
// own handle still writes and that later openings may only read.
TEST_P(FilesContractTest, CreateTakesTheReadOnlyAttributeAndRefusesDirectoriesAndLabels) {
  for (const std::uint8_t attributes :
       {kelm::attribute::kDirectory, kelm::attribute::kVolumeLabel}) {
    EXPECT_EQ(files().Create("C:\\NOFILE", attributes).error, dos::kAccessDenied)
        << int{attributes};
    EXPECT_EQ(files().ExtendedError(), dos::kAccessDenied);
  }
  const DosResult created = files().Create("C:\\KEPT.TXT", kelm::attribute::kReadOnly);
  ASSERT_TRUE(created.ok()) << created.error;
  EXPECT_EQ(WriteText(files(), Handle(created), "mine").value, 4u);
  EXPECT_TRUE(files().Close(Handle(created)).ok());
  EXPECT_EQ(files().Open("C:\\KEPT.TXT", open_mode::kWrite).error, dos::kAccessDenied);
  EXPECT_EQ(files().Create("C:\\KEPT.TXT", 0).error, dos::kAccessDenied);
  EXPECT_EQ(backend().ReadHostBytes("C:\\KEPT.TXT"), "mine");
  EXPECT_EQ(backend().ListDirectory("C:\\"), std::vector<std::string>{"KEPT.TXT"});
}

// AUX, COM1 to COM4, LPT2 and LPT3 have nothing behind them on any backend:
// they open, and each byte read or written is a device fault "not ready",
// which without the program's handler fails the request with 83.
TEST_P(FilesContractTest, APortWithNothingBehindItFaultsAtEachByte) {
  for (const char* path : {"AUX", "COM1", "COM2", "LPT2", "C:\\LPT3.TXT"}) {
    const DosResult opened = files().Open(path, open_mode::kReadWrite);
    ASSERT_TRUE(opened.ok()) << path << ": " << opened.error;
    const std::uint16_t h = Handle(opened);
    EXPECT_EQ(files().GetDeviceInfo(h).value & 0xFF,
              kelm::device_info::kCharacterDevice | kelm::device_info::kNotAtEnd)
        << path;
    EXPECT_EQ(WriteText(files(), h, "x").error, dos::kFailOnInt24) << path;
    EXPECT_EQ(files().ExtendedError(), dos::kFailOnInt24) << path;
    Byte byte = 0;
    EXPECT_EQ(files().Read(h, &byte, 1).error, dos::kFailOnInt24) << path;
    EXPECT_EQ(files().Write(h, nullptr, 0).value, 0u) << path;  // no byte, no fault
    EXPECT_TRUE(files().Close(h).ok()) << path;
  }
  EXPECT_EQ(backend().ListDirectory("C:\\"), std::vector<std::string>{});
}

// Handles 3 and 4 are AUX and PRN, as DOS opens them for a program, so its
// own handles start at 5; once closed, they are free like any other.
TEST_P(FilesContractTest, HandlesThreeAndFourAreAuxAndPrn) {
  const DosResult first = files().Create("C:\\FIRST.TXT", 0);
  ASSERT_TRUE(first.ok()) << first.error;
  EXPECT_EQ(first.value, 5u);
  const DosResult aux = files().GetDeviceInfo(3);
  ASSERT_TRUE(aux.ok()) << aux.error;
  EXPECT_EQ(aux.value & 0xFF, kelm::device_info::kCharacterDevice | kelm::device_info::kNotAtEnd);
  EXPECT_EQ(WriteText(files(), 3, "x").error, dos::kFailOnInt24);
  const DosResult prn = files().GetDeviceInfo(4);
  ASSERT_TRUE(prn.ok()) << prn.error;
  EXPECT_EQ(prn.value & 0xFF, kelm::device_info::kCharacterDevice | kelm::device_info::kNotAtEnd);
  const DosResult printed = WriteText(files(), 4, "to the printer");
  ASSERT_TRUE(printed.ok()) << printed.error;
  EXPECT_EQ(printed.value, 14u);
  EXPECT_TRUE(files().Close(4).ok());
  EXPECT_TRUE(files().Close(3).ok());
  const DosResult next = files().Open("C:\\FIRST.TXT", open_mode::kRead);
  ASSERT_TRUE(next.ok()) << next.error;
  EXPECT_EQ(next.value, 3u);
  EXPECT_TRUE(files().Close(Handle(next)).ok());
  EXPECT_TRUE(files().Close(Handle(first)).ok());
}

// ---------------------------------------------------------------------------
// Reads of the console device (CON).

namespace {

// BIOS key codes of the keys the console cases type.
constexpr kelm::KeyCode kEnter = 0x1C0D;
constexpr kelm::KeyCode kBackspace = 0x0E08;
constexpr kelm::KeyCode kF1 = 0x3B00;  // no character of its own
constexpr kelm::KeyCode kF6 = 0x4000;  // types Ctrl-Z in a cooked line
constexpr kelm::KeyCode kCtrlZ = 0x2C1A;
constexpr kelm::KeyCode kCtrlC = 0x2E03;

std::vector<kelm::KeyCode> KeysOf(const std::string& text) {
  std::vector<kelm::KeyCode> keys;
  for (char c : text) keys.push_back(static_cast<kelm::KeyCode>(static_cast<Byte>(c)));
  return keys;
}

std::string ReadText(kelm::Files& files, std::uint16_t handle, std::uint16_t count) {
  Byte buffer[256];
  const DosResult got = files.Read(handle, buffer, count);
  EXPECT_TRUE(got.ok()) << got.error;
  return got.ok() ? std::string(reinterpret_cast<const char*>(buffer), got.value) : std::string();
}

}  // namespace

// Cooked: a line typed with echo; Backspace takes back a character, a key
// without a character is left out, Enter ends the line, which is handed
// out with CR LF over as many reads as it takes. A read of nothing takes no
// key.
TEST_P(FilesContractTest, ACookedConsoleReadTakesOneEditedLine) {
  if (!backend().TypeAtConsole(
          {'a', 'b', kBackspace, kF1, 'c', kEnter, 'n', 'e', 'x', 't', kEnter})) {
    GTEST_SKIP() << "this backend has no console to type at";
  }
  const DosResult opened = files().Open("CON", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t con = Handle(opened);
  EXPECT_EQ(files().Read(con, nullptr, 0).value, 0u);
  EXPECT_EQ(backend().ConsoleEcho(), "");
  EXPECT_EQ(ReadText(files(), con, 3), "ac\r");
  EXPECT_EQ(backend().ConsoleEcho(), "ab\b \bc\r\n");
  EXPECT_EQ(ReadText(files(), con, 100), "\n");
  EXPECT_EQ(ReadText(files(), con, 100), "next\r\n");
  EXPECT_TRUE(files().Close(con).ok());
}

// A cooked line holds 127 characters; each typed beyond rings the bell and
// is not taken, and Enter still ends the line.
TEST_P(FilesContractTest, ACookedConsoleLineHoldsAtMost127Characters) {
  std::vector<kelm::KeyCode> keys = KeysOf(std::string(130, 'x'));
  keys.push_back(kEnter);
  if (!backend().TypeAtConsole(keys)) GTEST_SKIP() << "this backend has no console to type at";
  const DosResult opened = files().Open("CON", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t con = Handle(opened);
  EXPECT_EQ(ReadText(files(), con, 200), std::string(127, 'x') + "\r\n");
  EXPECT_EQ(backend().ConsoleEcho(), std::string(127, 'x') + "\a\a\a\r\n");
  EXPECT_TRUE(files().Close(con).ok());
}

// Cooked: Ctrl-Z, typed or by F6, goes into the line shown as ^Z, and
// Backspace takes back both columns; Ctrl-C and Ctrl-Break show ^C, drop
// the line and hand out the break key's code alone.
TEST_P(FilesContractTest, ACookedConsoleLineTakesCtrlZAndBreaksAtCtrlC) {
  if (!backend().TypeAtConsole({'a', kCtrlZ, kBackspace, kF6, kEnter, 'x', 'y', kCtrlC, 'q',
                                kelm::kCtrlBreakKey, 'z', kEnter})) {
    GTEST_SKIP() << "this backend has no console to type at";
  }
  const DosResult opened = files().Open("CON", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t con = Handle(opened);
  EXPECT_EQ(ReadText(files(), con, 100), "a\x1a\r\n");
  EXPECT_EQ(backend().ConsoleEcho(), "a^Z\b \b\b \b^Z\r\n");
  EXPECT_EQ(ReadText(files(), con, 100), "\x03");
  EXPECT_EQ(ReadText(files(), con, 100), "\x03");
  EXPECT_EQ(ReadText(files(), con, 100), "z\r\n");
  EXPECT_EQ(backend().ConsoleEcho(), "a^Z\b \b\b \b^Z\r\nxy^C\r\nq^C\r\nz\r\n");
  EXPECT_TRUE(files().Close(con).ok());
}

// Cooked: a Tab goes into the line as it is and is shown as blanks up to
// the next multiple of 8; Backspace takes them all back.
TEST_P(FilesContractTest, ACookedConsoleLineShowsATabAsBlanksToTheNextStop) {
  if (!backend().TypeAtConsole({'a', '\t', 'b', kBackspace, kBackspace, '\t', '\t', 'c', kEnter})) {
    GTEST_SKIP() << "this backend has no console to type at";
  }
  const DosResult opened = files().Open("CON", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t con = Handle(opened);
  EXPECT_EQ(ReadText(files(), con, 100), "a\t\tc\r\n");
  std::string erased;
  for (int i = 0; i < 7; ++i) erased += "\b \b";
  EXPECT_EQ(backend().ConsoleEcho(), "a" + std::string(7, ' ') + "b\b \b" + erased +
                                         std::string(7, ' ') + std::string(8, ' ') + "c\r\n");
  EXPECT_TRUE(files().Close(con).ok());
}

// Raw: as many keys as asked for, each waited for, their characters as they
// are (Enter a CR, a key without a character 0), nothing echoed.
TEST_P(FilesContractTest, ARawConsoleReadTakesTheKeysAskedForWithoutEcho) {
  if (!backend().TypeAtConsole({'a', kEnter, kF1, kBackspace, 'z'})) {
    GTEST_SKIP() << "this backend has no console to type at";
  }
  const DosResult opened = files().Open("CON", open_mode::kRead);
  ASSERT_TRUE(opened.ok()) << opened.error;
  const std::uint16_t con = Handle(opened);
  const DosResult info = files().GetDeviceInfo(con);
  ASSERT_TRUE(info.ok()) << info.error;
  ASSERT_TRUE(files().SetDeviceInfo(con, (info.value & 0xFF) | kelm::device_info::kRaw).ok());
  EXPECT_EQ(ReadText(files(), con, 4), std::string("a\r\0\b", 4));
  EXPECT_EQ(ReadText(files(), con, 1), "z");
  EXPECT_EQ(backend().ConsoleEcho(), "");
  EXPECT_TRUE(files().Close(con).ok());
}

// A current directory other than the root: a path without a leading
// backslash, with or without the drive, starts there; one with it starts
// at the root; the query names it without drive and leading backslash.
TEST_P(FilesContractTest, ACurrentDirectoryOtherThanTheRootStartsRelativePaths) {
  backend().MakeDirectory("C:\\SUB");
  backend().MakeDirectory("C:\\SUB\\DEEP");
  backend().WriteHostFile("C:\\SUB\\DEEP\\IN.TXT", "deep");
  backend().WriteHostFile("C:\\TOP.TXT", "top");
  if (!backend().SetCurrentDirectory("SUB")) {
    GTEST_SKIP() << "this backend's current directory is always the root";
  }
  char path[64] = "garbage";
  ASSERT_TRUE(files().CurrentDirectory(0, path).ok());
  EXPECT_STREQ(path, "SUB");
  ASSERT_TRUE(files().CurrentDirectory(3, path).ok());
  EXPECT_STREQ(path, "SUB");

  const DosResult made = files().Create("NEW.TXT", 0);
  ASSERT_TRUE(made.ok()) << made.error;
  EXPECT_TRUE(files().Close(Handle(made)).ok());
  EXPECT_EQ(backend().ReadHostBytes("C:\\SUB\\NEW.TXT"), std::string());
  EXPECT_EQ(backend().ReadHostBytes("C:\\NEW.TXT"), std::nullopt);

  for (const char* relative : {"DEEP\\IN.TXT", "C:DEEP\\IN.TXT", "C:\\SUB\\DEEP\\IN.TXT"}) {
    const DosResult opened = files().Open(relative, open_mode::kRead);
    ASSERT_TRUE(opened.ok()) << relative << ": " << opened.error;
    EXPECT_EQ(ReadText(files(), Handle(opened), 10), "deep") << relative;
    EXPECT_TRUE(files().Close(Handle(opened)).ok());
  }
  const DosResult top = files().Open("\\TOP.TXT", open_mode::kRead);
  ASSERT_TRUE(top.ok()) << top.error;
  EXPECT_TRUE(files().Close(Handle(top)).ok());
  EXPECT_EQ(files().Open("TOP.TXT", open_mode::kRead).error, dos::kFileNotFound);
  EXPECT_EQ(files().Open("C:TOP.TXT", open_mode::kRead).error, dos::kFileNotFound);
  EXPECT_EQ(files().Open("SUB\\NEW.TXT", open_mode::kRead).error, dos::kPathNotFound);
}

// ---------------------------------------------------------------------------
// The simulated PC as a backend.

namespace {

class SimFilesBackend final : public kelm::contract::FilesBackend {
 public:
  kelm::Files& files() override { return pc_; }
  void WriteHostFile(const char* dos_path, const std::string& bytes) override {
    pc_.WriteFile(dos_path, bytes);
  }
  std::optional<std::string> ReadHostBytes(const char* dos_path) override {
    if (!pc_.FileExists(dos_path)) return std::nullopt;
    return pc_.FileBytes(dos_path);
  }
  void MakeDirectory(const char* dos_path) override { pc_.MakeDirectory(dos_path); }
  void MakeReadOnly(const char* dos_path) override { pc_.SetReadOnly(dos_path); }
  std::vector<std::string> ListDirectory(const char* dos_path) override {
    return pc_.DirectoryEntries(dos_path);
  }
  bool HoldFromOtherProcess(const char* dos_path) override {
    pc_.HoldFile(dos_path);
    return true;
  }
  bool FillDiskAfter(std::uint32_t bytes) override {
    pc_.SetDiskFullAfter('C', bytes);
    return true;
  }
  bool TypeAtConsole(const std::vector<kelm::KeyCode>& keys) override {
    for (kelm::KeyCode key : keys) pc_.PushKey(key);
    return true;
  }
  std::string ConsoleEcho() override { return pc_.ConsoleEcho(); }
  // Handles 0, 1 and 2 of a fresh simulated PC are the console.
  void StandardHandlesAtConsole(const std::vector<kelm::KeyCode>& keys) override {
    TypeAtConsole(keys);
  }
  std::uint8_t ConsoleColumn() override { return pc_.GetCursor().column; }
  bool SetCurrentDirectory(const char* directory) override {
    pc_.SetCurrentDirectory('C', directory);
    return true;
  }

 private:
  kelm::sim::SimPc pc_;
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Sim, FilesContractTest,
                         ::testing::Values(FilesContractTest::Making<SimFilesBackend>("Sim")),
                         kelm::contract::BackendName());
