// Standard input that is not the console, on the host: a LF that does not
// follow a CR reads as CR LF, while CR LF and a lone CR read as they are,
// whatever the size of the reads and whether the input is a file or a pipe.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "platform/host/console_link.h"
#include "platform/host/host_files.h"

namespace kelm::host {
namespace {

class NoHandler final : public CriticalErrorRouter {
 public:
  void RaiseCriticalError(const CriticalError&) override {}
};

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
    NoConsole console;
    NoHandler router;
    HostFilesSettings settings;
    settings.lpt1 = "null:";
    HostFiles files(std::move(settings), console, router);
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

}  // namespace
}  // namespace kelm::host
