// kelm-bench: the measuring half of bench/run.sh. It starts programs itself
// (posix_spawn, each in a new session so that none of them finds a
// controlling terminal unless it is given one) and reports plain numbers that
// the script turns into its table.
//
//   kelm-bench time [--loop N] RUNS IN OUT -- [NAME=VALUE...] A ARGS... [-- B ARGS...]
//     Runs every command RUNS times, interleaved in rounds (each command once
//     per round, or N times in a row with --loop, in a shuffled order) after
//     one warm-up round, with standard
//     input from IN and standard output to OUT (cut before each run, before
//     its clock starts). Leading NAME=VALUE words are set in that command's
//     environment. Prints one line per command:
//       "time INDEX median_us p25_us p75_us max_rss_kib failures cpu_us"
//     The resident size is wait4's ru_maxrss, and the CPU time (median, user
//     and system) its ru_utime and ru_stime; both cover the command and every
//     child it waited for.
//
//   kelm-bench pty RUNS QUIET_MS -- KELM ARGS...
//     Runs KELM RUNS times on a new pseudo-terminal of 80 x 25 (its
//     controlling terminal), answers every cursor-position query (ESC [ 6 n)
//     at once, waits until the prompt is drawn and the output has been quiet
//     for QUIET_MS, then types "5", Backspace, "6" and Enter, each after the
//     echo of the one before has gone quiet. Prints:
//       "ready median_us p25_us p75_us"   start until the prompt waits
//       "menu BYTES"                      written before the prompt waits
//       "echo KEY BYTES ROWS"             per typed key: bytes, rows addressed
//       "queries COUNT"                   cursor-position queries seen in a run
//       "waiting STATE"                   the process state at the prompt
//       "failures COUNT"                  runs that did not reach the prompt
//                                         or end with status 0
//     and with KELM_BENCH_DUMP set, the first run's bytes (C-escaped) on
//     standard error.
//
//   kelm-bench sink PORT_FILE [DONE_FILE]
//     A network printer on the loopback interface: listens on a free port
//     of 127.0.0.1, writes the port to PORT_FILE, then takes connections one
//     after another, reads each to its end and closes it, so that a sender
//     that waits for the close has its job whole at the printer; with
//     DONE_FILE, appends one byte to it for each job so taken. Runs until
//     it is ended by a signal.
//
//   kelm-bench delivered DONE_FILE CMD ARGS...
//     Runs CMD and then waits until the sink has taken one more job than
//     before CMD started (DONE_FILE has grown), so that a command that hands
//     its job to a print system is timed to the moment the job is whole at
//     the printer. Ends with CMD's status, or 1 when no job came within 60 s.
//     (No "--" before CMD: the command may itself be one of a time run's.)
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/pty_session.h"
#include "tests/support/wait.h"

extern char** environ;

namespace {

std::int64_t NowUs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

struct Quartiles {
  std::int64_t p25 = 0;
  std::int64_t median = 0;
  std::int64_t p75 = 0;
};

Quartiles QuartilesOf(std::vector<std::int64_t> values) {
  Quartiles q;
  if (values.empty()) return q;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  q.p25 = values[(n - 1) / 4];
  q.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  q.p75 = values[(3 * (n - 1)) / 4];
  return q;
}

int Usage() {
  std::fprintf(stderr,
               "usage: kelm-bench time [--loop N] RUNS IN OUT -- CMD ARGS... [-- CMD ARGS...]\n"
               "       kelm-bench pty RUNS QUIET_MS -- KELM ARGS...\n"
               "       kelm-bench sink PORT_FILE [DONE_FILE]\n"
               "       kelm-bench delivered DONE_FILE CMD ARGS...\n");
  return 2;
}

std::vector<std::vector<char*>> SplitCommands(int argc, char** argv, int first) {
  std::vector<std::vector<char*>> commands;
  for (int i = first; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) {
      commands.emplace_back();
      continue;
    }
    if (commands.empty()) return {};
    commands.back().push_back(argv[i]);
  }
  for (auto& command : commands) {
    if (command.empty()) return {};
    command.push_back(nullptr);
  }
  return commands;
}

// --- time ------------------------------------------------------------------

struct RunResult {
  std::int64_t wall_us = 0;
  std::int64_t cpu_us = 0;
  long max_rss_kib = 0;
  bool ok = false;
};

RunResult RunOnce(char* const* argv, const char* in, const char* out) {
  RunResult result;
  // Standard input and output are opened, and the output cut, before the
  // clock starts: cutting a file that holds blocks can wait for the disk
  // (a discard on a filesystem mounted with it), and that wait belongs to
  // the measurement, not to the program measured.
  const int in_fd = open(in, O_RDONLY | O_CLOEXEC);
  const int out_fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in_fd < 0 || out_fd < 0) {
    std::fprintf(stderr, "kelm-bench: cannot open %s or %s: %s\n", in, out, std::strerror(errno));
    if (in_fd >= 0) close(in_fd);
    if (out_fd >= 0) close(out_fd);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // Leading NAME=VALUE words are set in the program's environment, as env(1)
  // would, without the cost of starting env.
  std::vector<char*> env;
  while (*argv != nullptr && std::strchr(*argv, '=') != nullptr) env.push_back(*argv++);
  for (char** entry = environ; *entry != nullptr; ++entry) env.push_back(*entry);
  env.push_back(nullptr);
  pid_t pid = -1;
  const std::int64_t start = NowUs();
  const int error = posix_spawnp(&pid, argv[0], &actions, &attributes, argv, env.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in_fd);
  close(out_fd);
  if (error != 0) {
    std::fprintf(stderr, "kelm-bench: cannot start %s: %s\n", argv[0], std::strerror(error));
    return result;
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wall_us = NowUs() - start;
  result.max_rss_kib = usage.ru_maxrss;
  result.cpu_us =
      (static_cast<std::int64_t>(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 +
      usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

int Time(int argc, char** argv) {
  int loop = 1;
  if (argc >= 4 && std::strcmp(argv[2], "--loop") == 0) {
    loop = std::atoi(argv[3]);
    argv += 2;
    argc -= 2;
  }
  if (argc < 6) return Usage();
  const int runs = std::atoi(argv[2]);
  const char* in = argv[3];
  const char* out = argv[4];
  std::vector<std::vector<char*>> commands = SplitCommands(argc, argv, 5);
  if (runs < 1 || loop < 1 || commands.empty()) return Usage();
  std::vector<std::vector<std::int64_t>> walls(commands.size());
  std::vector<std::vector<std::int64_t>> cpus(commands.size());
  std::vector<long> rss(commands.size(), 0);
  std::vector<int> failures(commands.size(), 0);
  // Each round runs every command once (or `loop` times in a row), in an
  // order shuffled afresh: a run costs more or less depending on the run
  // before it (where the scheduler puts the new process, what the last exit
  // left to clean up), and a fixed order would give that cost to the same
  // command every time. In a loop each run but the first follows a run of
  // the same program, so that every command is measured after itself.
  std::vector<std::size_t> order(commands.size());
  for (std::size_t c = 0; c < order.size(); ++c) order[c] = c;
  std::mt19937 shuffle(20261224);
  for (int done = -1; done < runs;) {  // round -1 warms the caches
    std::shuffle(order.begin(), order.end(), shuffle);
    const int in_round = done < 0 ? 1 : std::min(loop, runs - done);
    for (const std::size_t c : order) {
      for (int i = 0; i < in_round; ++i) {
        const RunResult result = RunOnce(commands[c].data(), in, out);
        if (done < 0) continue;
        walls[c].push_back(result.wall_us);
        cpus[c].push_back(result.cpu_us);
        rss[c] = std::max(rss[c], result.max_rss_kib);
        if (!result.ok) ++failures[c];
      }
    }
    done = done < 0 ? 0 : done + in_round;
  }
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const Quartiles q = QuartilesOf(walls[c]);
    const Quartiles cpu = QuartilesOf(cpus[c]);
    std::printf("time %zu %lld %lld %lld %ld %d %lld\n", c, static_cast<long long>(q.median),
                static_cast<long long>(q.p25), static_cast<long long>(q.p75), rss[c], failures[c],
                static_cast<long long>(cpu.median));
  }
  return 0;
}

// --- pty -------------------------------------------------------------------

// One program on its own pseudo-terminal (the tests' session), with
// everything it wrote and when the last of it came.
class BenchSession {
 public:
  bool Start(char* const* argv) {
    std::vector<std::string> env_text;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "TERM=", 5) != 0) env_text.push_back(*entry);
    }
    env_text.push_back("TERM=xterm-256color");
    std::vector<char*> env;
    for (std::string& text : env_text) env.push_back(text.data());
    env.push_back(nullptr);
    session_.on_output = [this](const char* bytes, std::size_t size) {
      last_us_ = NowUs();
      AnswerQueries(std::string(bytes, size));
    };
    if (!session_.Spawn(25, 80, argv, env.data())) {
      std::fprintf(stderr, "kelm-bench: cannot start %s: %s\n", argv[0], std::strerror(errno));
      return false;
    }
    start_us_ = std::chrono::duration_cast<std::chrono::microseconds>(
                    session_.started_at().time_since_epoch())
                    .count();
    return true;
  }

  // Reads until the output has been quiet for quiet_ms (or the program has
  // ended and its output is drained, or limit_ms passed). Returns the bytes
  // read; last_us() is when the last of them came.
  std::string ReadUntilQuiet(int quiet_ms, int limit_ms) {
    const std::size_t before = session_.output().size();
    const std::int64_t limit = NowUs() + static_cast<std::int64_t>(limit_ms) * 1000;
    while (session_.Read(quiet_ms) == kelm::test::PtyRead::kData && NowUs() <= limit) {
    }
    return session_.output().substr(before);
  }

  void Type(const char* bytes) { (void)session_.Type(bytes); }

  // The state letter of /proc/PID/stat ('S' while it waits for a key).
  char State() const { return kelm::test::ProcessState(session_.pid()); }

  // Waits for the program to end; true when it ended with status 0.
  bool Finish(int limit_ms) {
    int status = 0;
    return session_.Wait(limit_ms, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::int64_t start_us() const { return start_us_; }
  std::int64_t last_us() const { return last_us_; }
  int queries() const { return queries_; }
  const std::string& transcript() const { return session_.output(); }

 private:
  // Answers each query in `chunk` at once: the cursor at row 1, column 1. A
  // query split over two reads is found once its last byte has come (the
  // three bytes kept from before cannot hold a whole one).
  void AnswerQueries(const std::string& chunk) {
    const std::string all = tail_ + chunk;
    for (std::size_t at = all.find("\x1b[6n"); at != std::string::npos;
         at = all.find("\x1b[6n", at + 4)) {
      Type("\x1b[1;1R");
      ++queries_;
    }
    tail_ = all.size() > 3 ? all.substr(all.size() - 3) : all;
  }

  kelm::test::PtySession session_;
  std::int64_t start_us_ = 0;
  std::int64_t last_us_ = 0;
  int queries_ = 0;
  std::string tail_;  // the last bytes read, for a query split over reads
};

// The distinct rows that cursor-position sequences (CSI row ; col H) name.
int RowsAddressed(const std::string& bytes) {
  std::set<int> rows;
  for (std::size_t i = 0; i + 2 < bytes.size(); ++i) {
    if (bytes[i] != '\x1b' || bytes[i + 1] != '[') continue;
    std::size_t j = i + 2;
    int row = 0;
    bool digits = false;
    while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
      row = row * 10 + (bytes[j++] - '0');
      digits = true;
    }
    if (j < bytes.size() && bytes[j] == ';') {
      ++j;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') ++j;
    }
    if (j < bytes.size() && bytes[j] == 'H') rows.insert(digits ? row : 1);
  }
  return static_cast<int>(rows.size());
}

void Dump(const char* label, const std::string& bytes) {
  std::fprintf(stderr, "--- %s (%zu bytes)\n", label, bytes.size());
  for (const char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == 0x1b) {
      std::fputs("\\e", stderr);
    } else if (c == '\n') {
      std::fputs("\\n\n", stderr);
    } else if (c == '\r') {
      std::fputs("\\r", stderr);
    } else if (c < 0x20 || c == 0x7f) {
      std::fprintf(stderr, "\\x%02x", c);
    } else {
      std::fputc(c, stderr);
    }
  }
  std::fputc('\n', stderr);
}

int Pty(int argc, char** argv) {
  if (argc < 6) return Usage();
  const int runs = std::atoi(argv[2]);
  const int quiet_ms = std::atoi(argv[3]);
  std::vector<std::vector<char*>> commands = SplitCommands(argc, argv, 4);
  if (runs < 1 || quiet_ms < 1 || commands.size() != 1) return Usage();
  const bool dump = std::getenv("KELM_BENCH_DUMP") != nullptr;
  const char* const keys[][2] = {{"5", "5"}, {"Backspace", "\x7f"}, {"6", "6"}};
  constexpr const char kPrompt[] = "Please enter your choice: ?";

  std::vector<std::int64_t> ready;
  std::size_t menu_bytes = 0;
  std::size_t echo_bytes[3] = {};
  int echo_rows[3] = {};
  int queries = 0;
  char waiting = '?';
  int failures = 0;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the caches
    BenchSession session;
    if (!session.Start(commands[0].data())) return 1;
    std::string menu;
    // The prompt, then quiet: kelm is waiting for a key.
    while (menu.find(kPrompt) == std::string::npos) {
      const std::string got = session.ReadUntilQuiet(quiet_ms, 5000);
      if (got.empty()) break;
      menu += got;
    }
    menu += session.ReadUntilQuiet(quiet_ms, 5000);
    const bool at_prompt = menu.find(kPrompt) != std::string::npos;
    const std::int64_t ready_us = session.last_us() - session.start_us();
    const char state = session.State();
    std::string echoes[3];
    for (int k = 0; k < 3 && at_prompt; ++k) {
      session.Type(keys[k][1]);
      echoes[k] = session.ReadUntilQuiet(quiet_ms, 5000);
    }
    session.Type("\r");
    const bool ok = at_prompt && session.Finish(10000);
    if (run < 0) continue;
    if (!ok) ++failures;
    if (!at_prompt) continue;
    ready.push_back(ready_us);
    if (run == 0) {
      menu_bytes = menu.size();
      for (int k = 0; k < 3; ++k) {
        echo_bytes[k] = echoes[k].size();
        echo_rows[k] = RowsAddressed(echoes[k]);
      }
      queries = session.queries();
      waiting = state;
      if (dump) {
        Dump("menu", menu);
        for (int k = 0; k < 3; ++k) Dump(keys[k][0], echoes[k]);
        Dump("whole run", session.transcript());
      }
    }
  }
  const Quartiles q = QuartilesOf(ready);
  std::printf("ready %lld %lld %lld\n", static_cast<long long>(q.median),
              static_cast<long long>(q.p25), static_cast<long long>(q.p75));
  std::printf("menu %zu\n", menu_bytes);
  for (int k = 0; k < 3; ++k)
    std::printf("echo %s %zu %d\n", keys[k][0], echo_bytes[k], echo_rows[k]);
  std::printf("queries %d\n", queries);
  std::printf("waiting %c\n", waiting);
  std::printf("failures %d\n", failures);
  return 0;
}

// --- sink ------------------------------------------------------------------

int Sink(int argc, char** argv) {
  if (argc != 3 && argc != 4) return Usage();
  const int done = argc == 4 ? open(argv[3], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644) : -1;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener, 16) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::fprintf(stderr, "kelm-bench: cannot listen: %s\n", std::strerror(errno));
    return 1;
  }
  const std::string port = std::to_string(ntohs(address.sin_port)) + "\n";
  const std::string temporary = std::string(argv[2]) + ".new";
  FILE* file = std::fopen(temporary.c_str(), "w");
  if (file == nullptr || std::fputs(port.c_str(), file) < 0 || std::fclose(file) != 0 ||
      std::rename(temporary.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "kelm-bench: cannot write %s\n", argv[2]);
    return 1;
  }
  static char buffer[1 << 17];
  for (;;) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    while (read(connection, buffer, sizeof buffer) > 0) {
    }
    close(connection);
    if (done >= 0) (void)!write(done, "j", 1);
  }
}

long FileSize(const char* path) {
  struct stat info {};
  return stat(path, &info) == 0 ? static_cast<long>(info.st_size) : 0;
}

int Delivered(int argc, char** argv) {
  if (argc < 4) return Usage();
  const char* done = argv[2];
  const long before = FileSize(done);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[3], nullptr, nullptr, argv + 3, environ) != 0) {
    return 1;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // The print system sends the job on its own after the command ended.
  const std::int64_t deadline = NowUs() + 60000000;
  while (FileSize(done) <= before) {
    if (NowUs() > deadline) return 1;
    const timespec pause{0, 100000};
    nanosleep(&pause, nullptr);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::strcmp(argv[1], "time") == 0) return Time(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "pty") == 0) return Pty(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "sink") == 0) return Sink(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "delivered") == 0) return Delivered(argc, argv);
  return Usage();
}
