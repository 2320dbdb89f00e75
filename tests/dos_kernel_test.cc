// The kernel's own rules of handles across processes, on the least drivers
// that let them show: which handles a child gets, that it shares their open
// files with its parent, that its own are closed as it ends, and that the
// system's table of open files, not only a process's handles, can run out;
// and which drivers a write of no bytes reaches.
#include "platform/common/dos_kernel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/common/memory_arena.h"

namespace kelm {
namespace {

std::uint16_t Handle(const DosResult& result) { return static_cast<std::uint16_t>(result.value); }

class NoHandler final : public MachineErrors {
 public:
  void RaiseCriticalError(const CriticalError&) override {}
};

// One flat directory of files in the root of C:, each opening with its own
// position; it keeps which of its openings are still open.
class FlatDrive final : public DriveDriver {
 public:
  void Put(const std::string& name, const std::string& bytes) { files_[name] = bytes; }
  int OpenCount() const { return static_cast<int>(open_.size()); }
  std::vector<std::uint16_t> writes;  // the count of each write asked

  bool Present(std::uint8_t drive) override { return drive == 2; }
  DriverAnswer Find(const DosPathParse& path, FindFor, DriveEntry* entry) override {
    *entry = DriveEntry{};
    if (path.count > 1) return Refused(dos::kPathNotFound);
    entry->exists = path.count == 0 || files_.count(path.names[0].text) != 0;
    entry->directory = path.count == 0;
    return Done();
  }
  DriverAnswer Open(const DosPathParse& path, std::uint8_t) override {
    return Done(Attach(path.names[0].text));
  }
  DriverAnswer Create(const DosPathParse& path, std::uint8_t) override {
    files_[path.names[0].text].clear();
    return Done(Attach(path.names[0].text));
  }
  DriverAnswer Read(DriverFile file, Byte* buffer, std::uint16_t count) override {
    Opening& opening = open_.at(file);
    const std::string& bytes = files_[opening.name];
    std::uint16_t got = 0;
    while (got < count && opening.position < bytes.size()) {
      buffer[got++] = static_cast<Byte>(bytes[opening.position++]);
    }
    return Done(got);
  }
  DriverAnswer Write(DriverFile, const Byte*, std::uint16_t count) override {
    writes.push_back(count);
    return Done(count);
  }
  DriverAnswer Close(DriverFile file) override {
    open_.erase(file);
    return Done();
  }

 private:
  struct Opening {
    std::string name;
    std::size_t position = 0;
  };
  DriverFile Attach(const std::string& name) {
    open_[next_] = Opening{name, 0};
    return next_++;
  }

  std::map<std::string, std::string> files_;
  std::map<DriverFile, Opening> open_;
  DriverFile next_ = 1;
};

class NoPrinter final : public CharDevice {
 public:
  DriverAnswer Open(std::uint8_t) override { return Done(); }
  DriverAnswer Read(DriverFile, Byte*, std::uint16_t) override { return Done(0); }
  DriverAnswer Write(DriverFile, const Byte*, std::uint16_t count) override {
    writes.push_back(count);
    return Done(count);
  }
  DriverAnswer Close(DriverFile) override { return Done(); }

  std::vector<std::uint16_t> writes;  // the count of each write asked
};

// Runs the child as a function of the kernel; each child gives back all
// but a little of the block it was given, so that it can run one of its own.
class FunctionRunner final : public ChildRunner {
 public:
  explicit FunctionRunner(MemoryArena& arena) : arena_(arena) {}
  std::function<int()> child;
  DriverAnswer Run(const ChildStart& start) override {
    EXPECT_TRUE(arena_.Resize(start.program_segment, 0x100).ok());
    const std::function<int()> run = child;  // a child may set the next one
    return Done(static_cast<std::uint32_t>(run()));
  }

 private:
  MemoryArena& arena_;
};

class DosKernelTest : public ::testing::Test {
 protected:
  DosKernelTest()
      : arena_(1, 0x1000), runner_(arena_), kernel_(errors_, drive_, printer_, nullptr) {
    drive_.Put("DATA.TXT", "abcdef");
    memory_.arena = &arena_;
    memory_.environment_segment = arena_.EnvironmentSegment();
    memory_.environment_paragraphs = 1;
    memory_.least_paragraphs = 0x100;
    drive_.Put("CHILD.COM", "");
  }
  // Runs `child` as a child of the current process; its return code.
  DosResult RunChild(std::function<int()> child) {
    runner_.child = std::move(child);
    parameters_.command_tail = tail_;
    return kernel_.Exec("C:\\CHILD.COM", parameters_, memory_, runner_);
  }
  std::string ReadText(std::uint16_t handle, std::uint16_t count) {
    Byte buffer[16] = {};
    const DosResult got = kernel_.Read(handle, buffer, count);
    EXPECT_TRUE(got.ok()) << got.error;
    return std::string(reinterpret_cast<const char*>(buffer), got.value);
  }

  NoHandler errors_;
  FlatDrive drive_;
  NoPrinter printer_;
  MemoryArena arena_;
  FunctionRunner runner_;
  DosKernel kernel_;
  ExecMemory memory_;
  ExecParameters parameters_;
  Byte tail_[2] = {0, 13};
};

TEST_F(DosKernelTest, AChildGetsTheInheritableHandlesAndSharesTheirOpenFiles) {
  const DosResult shared = kernel_.Open("C:\\DATA.TXT", open_mode::kRead);
  const DosResult own = kernel_.Open("C:\\DATA.TXT", open_mode::kRead | 0x80);
  ASSERT_TRUE(shared.ok() && own.ok());
  ASSERT_TRUE(RunChild([&] {
                EXPECT_EQ(ReadText(Handle(shared), 2), "ab");
                // The no-inherit handle is not the child's.
                EXPECT_EQ(kernel_.Handle(Handle(own)), nullptr);
                Byte byte;
                EXPECT_EQ(kernel_.Read(Handle(own), &byte, 1).error, dos::kInvalidHandle);
                // Its close of the inherited handle leaves the parent's open.
                EXPECT_TRUE(kernel_.Close(Handle(shared)).ok());
                return 0;
              }).ok());
  EXPECT_EQ(ReadText(Handle(shared), 2), "cd");  // where the child left the file
  EXPECT_EQ(ReadText(Handle(own), 2), "ab");
  EXPECT_EQ(drive_.OpenCount(), 2);
}

TEST_F(DosKernelTest, AChildsOwnHandlesAreClosedAsItEnds) {
  const DosResult parents = kernel_.Open("C:\\DATA.TXT", open_mode::kRead);
  ASSERT_TRUE(parents.ok());
  std::uint16_t childs = 0;
  ASSERT_TRUE(RunChild([&] {
                const DosResult opened = kernel_.Create("C:\\LEFT.TXT", 0);
                EXPECT_TRUE(opened.ok());
                childs = Handle(opened);
                return 7;
              }).ok());
  EXPECT_EQ(kernel_.ChildReturnCode(), 7);
  EXPECT_EQ(drive_.OpenCount(), 1) << "the child's file is closed with it";
  EXPECT_EQ(kernel_.Handle(childs), nullptr);
  EXPECT_NE(kernel_.Handle(Handle(parents)), nullptr);
  // The handle is free for the parent's next opening.
  EXPECT_EQ(Handle(kernel_.Open("C:\\DATA.TXT", open_mode::kRead)), childs);
}

TEST_F(DosKernelTest, TheSystemsOpenFilesRunOutBeforeAProcesssHandles) {
  // Each process closes the 20 handles it got and opens 20 files of its
  // own: three of them fill 60 of the 64 entries, so that the fourth has
  // handles left when the table has none.
  std::function<int(int)> level = [&](int depth) -> int {
    for (std::uint16_t h = 0; h < kMaxHandles; ++h) (void)kernel_.Close(h);
    const int files = depth < 3 ? kMaxHandles : 4;
    for (int i = 0; i < files; ++i) {
      EXPECT_TRUE(kernel_.Open("C:\\DATA.TXT", open_mode::kRead).ok()) << depth << " " << i;
    }
    if (depth < 3) {
      EXPECT_TRUE(RunChild([&, depth] { return level(depth + 1); }).ok()) << depth;
      return 0;
    }
    EXPECT_EQ(kernel_.Open("C:\\DATA.TXT", open_mode::kRead).error, dos::kTooManyOpenFiles);
    EXPECT_EQ(kernel_.ExtendedError(), dos::kTooManyOpenFiles);
    EXPECT_EQ(kernel_.Create("C:\\NEW.TXT", 0).error, dos::kTooManyOpenFiles);
    return 0;
  };
  level(0);
  EXPECT_EQ(drive_.OpenCount(), kMaxHandles) << "only the program's own are left";
}

// A write of no bytes: a disk file's driver is asked (it sets the file's
// length there), a device's is not, and the write still succeeds with 0.
TEST_F(DosKernelTest, AWriteOfNothingReachesADiskFileButNoDevice) {
  const Byte none = 0;
  const DosResult file = kernel_.Open("C:\\DATA.TXT", open_mode::kWrite);
  const DosResult printer = kernel_.Open("PRN", open_mode::kWrite);
  ASSERT_TRUE(file.ok() && printer.ok());
  const DosResult to_file = kernel_.Write(Handle(file), &none, 0);
  const DosResult to_printer = kernel_.Write(Handle(printer), &none, 0);
  EXPECT_TRUE(to_file.ok() && to_printer.ok());
  EXPECT_EQ(to_file.value, 0U);
  EXPECT_EQ(to_printer.value, 0U);
  EXPECT_EQ(drive_.writes, std::vector<std::uint16_t>{0});
  EXPECT_TRUE(printer_.writes.empty());
  // A byte goes to the device as it is asked.
  EXPECT_EQ(kernel_.Write(Handle(printer), &none, 1).value, 1U);
  EXPECT_EQ(printer_.writes, std::vector<std::uint16_t>{1});
}

}  // namespace
}  // namespace kelm
