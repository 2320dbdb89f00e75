// Standard input that is not the console, on the host: a LF that does not
// follow a CR reads as CR LF, while CR LF and a lone CR read as they are,
// whatever the size of the reads and whether the input is a file or a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "platform/host/host_events.h"
#include "platform/host/host_files.h"
#include "tests/support/standalone_host_files.h"

namespace kelm::host {
namespace {

// Descriptor 0 leads to `fd` for the scope.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int fd) : saved_(dup(0)) { dup2(fd, 0); }
  ~StandardInputFrom() {
    dup2(saved_, 0);
    close(saved_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int saved_;
};

enum class Source { kFile, kPipe };

// Everything handle 0 gives, read `chunk` bytes a request, with `input` on
// descriptor 0.
std::string ReadThrough(const std::string& input, Source source, std::uint16_t chunk) {
  int fd = -1;
  if (source == Source::kFile) {
    char path[] = "/tmp/kelm_stdin_XXXXXX";
    fd = mkstemp(path);
    unlink(path);
    if (fd < 0 || write(fd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      return "(no file)";
    }
    lseek(fd, 0, SEEK_SET);
  } else {
    int ends[2];
    if (pipe(ends) != 0) return "(no pipe)";
    if (write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
      return "(pipe full)";
    }
    close(ends[1]);
    fd = ends[0];
  }
  std::string got;
  {
    StandardInputFrom redirect(fd);
    close(fd);
    QuietServices events;
    HostFilesSettings settings;
    settings.printer.lpt1 = "null:";
    testing_support::StandaloneHostFiles files(std::move(settings), events);
    Byte buffer[64];
    for (;;) {
      const DosResult r = files.Read(0, buffer, chunk);
      if (!r.ok() || r.value == 0) break;
      got.append(reinterpret_cast<const char*>(buffer), r.value);
    }
  }
  return got;
}

TEST(HostStandardInputTest, LinuxLineEndsReadAsDosLineEnds) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case cases[] = {
      {"6\n", "6\r\n"},                    // echo 6 | kelm
      {"7\n6\n", "7\r\n6\r\n"},            // a file with Linux line ends
      {"6\r\n", "6\r\n"},                  // DOS line ends stay
      {"6\r", "6\r"},                      // a lone CR stays
      {"\n\n6", "\r\n\r\n6"},              // empty lines
      {"a\r\r\nb\n\r", "a\r\r\nb\r\n\r"},  // a LF right after a CR is left alone
      {"6", "6"},                          // no line end: none is added
  };
  for (const Case& c : cases) {
    for (const Source source : {Source::kFile, Source::kPipe}) {
      for (const std::uint16_t chunk : {std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{64}}) {
        EXPECT_EQ(ReadThrough(c.input, source, chunk), c.expected)
            << "input [" << c.input << "] from a " << (source == Source::kFile ? "file" : "pipe")
            << ", " << chunk << " bytes a read";
      }
    }
  }
}

// A regular file on standard input is read ahead in blocks (a line of
// 200,000 bytes takes a few host reads, not one a byte) and set back to the
// first byte not handed out when the files give it back and when they end,
// so that what reads the file next (a child, the shell) goes on from there.
// An LF that was handed out as CR LF counts once it is handed out itself.
TEST(HostStandardInputTest, AFileIsReadAheadAndSetBackToTheFirstByteNotUsed) {
  const std::string input = std::string(200000, 'x') + "\nrest\n";
  char path[] = "/tmp/kelm_stdin_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  unlink(path);
  ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  struct Case {
    std::size_t handed_out;  // bytes handed out through handle 0, CRs included
    off_t position;          // where the file is left
  };
  const Case cases[] = {{1, 1}, {200000, 200000}, {200001, 200000}, {200002, 200001}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handed_out);
    lseek(fd, 0, SEEK_SET);
    StandardInputFrom redirect(fd);
    QuietServices events;
    HostFilesSettings settings;
    settings.printer.lpt1 = "null:";
    {
      testing_support::StandaloneHostFiles files(std::move(settings), events);
      std::string got;
      Byte buffer[64];
      while (got.size() < c.handed_out) {
        const auto want = static_cast<std::uint16_t>(
            std::min<std::size_t>(sizeof buffer, c.handed_out - got.size()));
        const DosResult r = files.Read(0, buffer, want);
        ASSERT_TRUE(r.ok() && r.value > 0);
        got.append(reinterpret_cast<const char*>(buffer), r.value);
      }
      EXPECT_EQ(got, (std::string(200000, 'x') + "\r\n").substr(0, c.handed_out));
      if (c.handed_out == 1) {
        EXPECT_GT(lseek(0, 0, SEEK_CUR), 1) << "read one byte a host read";
      }
      files.GiveBackInput();
      EXPECT_EQ(lseek(0, 0, SEEK_CUR), c.position);
      // Reading on after the give-back goes on from the same byte.
      const DosResult next = files.Read(0, buffer, 1);
      ASSERT_TRUE(next.ok());
      ASSERT_EQ(next.value, 1u);
      // (All the x's handed out: the LF comes as CR first.)
      const char expected =
          c.handed_out == 200000 ? '\r' : input[static_cast<std::size_t>(c.position)];
      EXPECT_EQ(buffer[0], static_cast<Byte>(expected));
    }
    // At the end, one byte further.
    EXPECT_EQ(lseek(0, 0, SEEK_CUR), c.position + (c.handed_out == 200000 ? 0 : 1));
  }
  close(fd);
}

}  // namespace
}  // namespace kelm::host
