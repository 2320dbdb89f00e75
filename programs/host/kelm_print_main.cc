// kelm-print on the Linux host: prints the user's Linux files to LPT1 as
// kelm's settings name it, as one job on the same routes that the
// interpreter's COPY takes (OpenLpt1Job), with the setup of the format
// chosen with -f, or the printer's kept setup, ahead of the text. A Linux
// program, not a DOS one: it reads the settings and opens the printer, and
// nothing of the DOS stand-in runs.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/format_utility.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/printer/print_text.h"
#include "platform/host/printer/printer_setup.h"
#include "platform/host/settings/host_config.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/settings/shown_value.h"
#include "programs/host/install.h"

#ifndef KELM_VERSION
#define KELM_VERSION "unknown"
#endif

namespace {

using kelm::host::PrinterJob;

constexpr char kHelp[] =
    "Usage: kelm-print [OPTION]... [FILE]...\n"
    "Prints the FILEs (standard input when there is none, or for -) to the printer\n"
    "LPT1 that kelm's settings name, as one job: the format's setup line (-f) or\n"
    "the printer's kept setup ahead, then the text with each LF made CR LF, UTF-8\n"
    "written in code page 437 under the PC-8 symbol set (in a UTF-8 locale), and a\n"
    "form feed after each file that does not end with one.\n"
    "  -f, --format=N     first the setup line of kelm's format N (1 to 6), which\n"
    "                     becomes the printer's kept setup, as if kelm printed it:\n"
    "                     1-3 portrait, 4-6 landscape, at 10, 12 or 16.67 cpi\n"
    "  -d, --printer=DEST print to DEST, any value of KELM_LPT1, instead\n"
    "      --raw          send the bytes as they are (no line ends, no symbol set,\n"
    "                     no form feed)\n"
    "      --forget       drop the kept setup of the printer, print nothing\n"
    "      --help         show this and end\n"
    "      --version      show the version and end\n"
    "Settings: KELM_LPT1 and KELM_KEEP_SETUP, in kelm's configuration files and the\n"
    "  environment, as kelm --help says.\n"
    "Exit status: 0 printed, 1 a file or the printer failed (nothing printed),\n"
    "  2 a bad option or a refused setting, 128+N the signal N.\n"
    "See man kelm-print.\n";

constexpr std::size_t kBlock = std::size_t{128} * 1024;

// The stop signals: the first one is kept, and it ends every wait of the
// job at once (the pipe, the print system's flag, the connection's
// shutdown).
volatile std::sig_atomic_t g_signal = 0;
int g_stop_pipe[2] = {-1, -1};
int g_cancel = 0;
volatile std::sig_atomic_t g_connection = -1;

void OnStop(int signal) {
  const int saved = errno;
  if (g_signal == 0) g_signal = signal;
  g_cancel = 1;
  const char byte = 1;
  (void)!write(g_stop_pipe[1], &byte, 1);
  if (const int fd = g_connection; fd >= 0) (void)shutdown(fd, SHUT_RDWR);
  errno = saved;
}

bool StopRequested() { return g_signal != 0; }

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

kelm::host::PrinterStop InstallStopSignals() {
  (void)!pipe2(g_stop_pipe, O_NONBLOCK | O_CLOEXEC);
  struct sigaction action {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : kStopSignals) {
    // One that the program was started with ignored stays ignored.
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(signal, &action, nullptr);
  }
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader fails the write instead
  std::signal(SIGXFSZ, SIG_IGN);  // the file-size limit fails the write
  kelm::host::PrinterStop stop;
  stop.fds[0] = g_stop_pipe[0];
  stop.requested = StopRequested;
  stop.cancel = &g_cancel;
  stop.connection = &g_connection;
  return stop;
}

struct Options {
  int format = 0;  // 1 to 6, or 0 for none
  std::optional<std::string> printer;
  bool raw = false;
  bool forget = false;
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

// Reads the arguments. Returns "" or what is wrong with them.
std::string ReadOptions(int argc, char** argv, Options* options) {
  bool only_files = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (only_files || argument == "-" || !argument.starts_with("-")) {
      options->files.emplace_back(argument);
      continue;
    }
    if (argument == "--") {
      only_files = true;
      continue;
    }
    // The option's value: after '=' of a long option, the rest of a short
    // one, or the next argument.
    std::string_view name = argument;
    std::optional<std::string_view> value;
    if (argument.starts_with("--")) {
      if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
    } else if (argument.size() > 2) {
      name = argument.substr(0, 2);
      value = argument.substr(2);
    }
    const bool takes_value =
        name == "-f" || name == "--format" || name == "-d" || name == "--printer";
    if (!takes_value && value) {
      return name.starts_with("--") ? "option '" + std::string(name) + "' takes no value"
                                    : "unknown option '" + std::string(argument) + "'";
    }
    if (takes_value && !value) {
      if (i + 1 == argc) return "option '" + std::string(name) + "' needs a value";
      value = argv[++i];
    }
    if (name == "-f" || name == "--format") {
      if (value->size() != 1 || (*value)[0] < '1' || (*value)[0] > '0' + kelm::kFormatCount) {
        return "the format is a number from 1 to 6, not '" + kelm::host::ShownValue(*value) + "'";
      }
      options->format = (*value)[0] - '0';
    } else if (name == "-d" || name == "--printer") {
      options->printer = std::string(*value);
    } else if (name == "--raw") {
      options->raw = true;
    } else if (name == "--forget") {
      options->forget = true;
    } else if (name == "--help") {
      options->help = true;
    } else if (name == "--version") {
      options->version = true;
    } else {
      return "unknown option '" + kelm::host::ShownValue(argument) + "'";
    }
  }
  if (options->forget && (options->format != 0 || options->raw || !options->files.empty())) {
    return "--forget prints nothing: it takes no file, -f or --raw";
  }
  return "";
}

// One FILE, opened before the job starts.
struct Input {
  std::string name;
  int fd;
};

std::string Shown(const std::string& name) { return kelm::host::ShownValue(name); }

bool Utf8Locale() {
  return std::setlocale(LC_CTYPE, "") != nullptr && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

void TellFailure(const PrinterJob& job) {
  std::fprintf(stderr, "kelm-print: %s\n", job.error().c_str());
  if (!job.delivered().empty()) std::fprintf(stderr, "kelm-print: %s\n", job.delivered().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const std::string problem = ReadOptions(argc, argv, &options); !problem.empty()) {
    std::fprintf(stderr, "kelm-print: %s\nTry 'kelm-print --help'.\n", problem.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (options.version) {
    std::printf("kelm-print %s\n", KELM_VERSION);
    return 0;
  }

  // The settings as kelm reads them: its configuration files under the
  // environment, each refusal told.
  const std::string executable = kelm::host::ExecutablePath(argc > 0 ? argv[0] : nullptr);
  const std::vector<std::string> refused = kelm::host::ApplyConfigFiles(
      {kelm::host::SystemConfigFile(executable), kelm::host::UserConfigFile()});
  for (const std::string& refusal : refused)
    std::fprintf(stderr, "kelm-print: %s\n", refusal.c_str());
  if (!refused.empty()) return 2;
  kelm::host::Lpt1Options lpt1 = kelm::host::HostSettings::FromEnvironment().printer;
  if (options.printer) lpt1.lpt1 = *options.printer;
  const std::optional<kelm::host::Lpt1Destination>& destination = lpt1.lpt1.destination();
  if (!destination) {
    std::fprintf(stderr, "kelm-print: %s\n", lpt1.lpt1.refusal().c_str());
    return 2;
  }
  const bool keep_setup = lpt1.keep_setup;
  const std::string state_home = lpt1.state_home;
  const std::string key = kelm::host::SetupKey(*destination);

  if (options.forget) {
    if (key.empty() || state_home.empty()) return 0;  // nothing is kept for it
    if (const int error = kelm::host::SetupStore(state_home, key).Forget(); error != 0) {
      std::fprintf(stderr, "kelm-print: %s: %s\n",
                   Shown(kelm::host::SetupStore(state_home, key).Path()).c_str(),
                   std::strerror(error));
      return 1;
    }
    return 0;
  }

  // Every file is opened before anything is sent.
  if (options.files.empty()) options.files.emplace_back("-");
  std::vector<Input> inputs;
  bool unreadable = false;
  for (const std::string& name : options.files) {
    if (name == "-") {
      inputs.push_back({name, 0});
      continue;
    }
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    struct stat info {};
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) error = EISDIR;
    if (error != 0) {
      std::fprintf(stderr, "kelm-print: %s: %s\n", Shown(name).c_str(), std::strerror(error));
      if (fd >= 0) close(fd);
      unreadable = true;
      continue;
    }
    inputs.push_back({name, fd});
  }
  if (unreadable) return 1;

  const bool convert = !options.raw;
  const bool utf8 = convert && Utf8Locale();
  // With a format the setup is this job's own; without, the printer's kept
  // one goes ahead of the text as with every job through LPT1.
  lpt1.keep_setup = keep_setup && options.format == 0;
  lpt1.stop = InstallStopSignals();
  kelm::host::PrinterOpening opening = kelm::host::OpenLpt1Job(lpt1);
  std::unique_ptr<PrinterJob> job = std::move(opening.job);
  // Gives the job up and ends with `status`: the job, destroyed
  // unfinished, is taken back.
  const auto abandon = [&](int status) {
    job.reset();
    std::_Exit(status);
  };
  if (g_signal != 0) abandon(128 + g_signal);
  if (!job) {
    std::fprintf(stderr, "kelm-print: %s\n", opening.error.c_str());
    return 1;
  }

  // What goes ahead of the first bytes of text: the format's setup line,
  // and the symbol set the text is written in. A job with no text at all
  // carries only the setup line (or nothing), so that an empty job is no
  // setup of its own.
  std::string setup_line;
  if (options.format != 0) {
    const kelm::Text line = kelm::FormatSetupLine(kelm::kPrintFormats[options.format - 1]);
    setup_line.assign(reinterpret_cast<const char*>(line.data()), line.size());
  }
  std::string head = setup_line;
  if (utf8) head += kelm::host::kPc8SymbolSet;
  bool head_sent = false;

  kelm::host::PrintText text(utf8);
  std::vector<kelm::Byte> block(convert ? kBlock : 0);
  // What is not yet sent: written in whole blocks of kBlock, one write for
  // each block read, so that a file printer gets whole pages of its cache
  // (writes that end inside a page took a third longer); the rest waits
  // for the next block, or goes at once when the input has nothing more
  // for now (a pipe, a terminal).
  std::vector<char> output(head.size() + kBlock +
                           std::max(kBlock, kelm::host::PrintText::MaxOutput(kBlock)));
  std::size_t pending = 0;
  bool failed = false;
  const auto send = [&](std::size_t length) {
    if (length == 0 || failed) return;
    failed = job->Write(reinterpret_cast<const kelm::Byte*>(output.data()), length) != 0;
    std::memmove(output.data(), output.data() + length, pending - length);
    pending -= length;
  };
  for (const Input& input : inputs) {
    while (!failed) {
      // The head goes in front of the first bytes of text.
      const std::size_t offset = head_sent ? pending : head.size();
      if (!head_sent) std::memcpy(output.data(), head.data(), head.size());
      char* const at = output.data() + offset;
      // The read waits for the input or a stop signal, whichever comes
      // first, even when the signal came before the wait.
      pollfd ready[2] = {{input.fd, POLLIN, 0}, {g_stop_pipe[0], POLLIN, 0}};
      int polled = poll(ready, 2, 0);
      if (polled == 0) {
        send(pending);
        polled = poll(ready, 2, -1);
      }
      if (polled < 0 && errno != EINTR) ready[0].revents = POLLIN;
      if (g_signal != 0) abandon(128 + g_signal);
      if (ready[0].revents == 0) continue;
      const ssize_t got = read(input.fd, convert ? static_cast<void*>(block.data()) : at, kBlock);
      if (g_signal != 0) abandon(128 + g_signal);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        const int error = errno;
        std::fprintf(stderr, "kelm-print: %s: %s\n",
                     input.name == "-" ? "standard input" : Shown(input.name).c_str(),
                     std::strerror(error));
        abandon(1);
      }
      const auto count = static_cast<std::size_t>(got);
      std::size_t length = count;
      if (convert) {
        length = count == 0 ? text.EndFile(at) : text.Convert(block.data(), count, at);
      }
      if (length > 0) {
        pending = offset + length;
        head_sent = true;
      }
      send(pending - pending % kBlock);
      if (count == 0) break;
    }
  }
  send(pending);
  if (!failed && !head_sent && !setup_line.empty()) {
    failed =
        job->Write(reinterpret_cast<const kelm::Byte*>(setup_line.data()), setup_line.size()) != 0;
  }
  if (g_signal != 0 && failed && !job->delivered().empty()) {
    std::fprintf(stderr, "kelm-print: %s\n", job->delivered().c_str());
  }
  if (g_signal != 0) abandon(128 + g_signal);
  if (failed || job->Finish() != 0) {
    if (g_signal != 0) {
      if (!job->delivered().empty()) {
        std::fprintf(stderr, "kelm-print: %s\n", job->delivered().c_str());
      }
      abandon(128 + g_signal);
    }
    TellFailure(*job);
    return 1;
  }

  // The printer has the setup line: it is the one its later jobs carry.
  if (options.format != 0 && keep_setup && !key.empty() && !state_home.empty()) {
    if (const int error = kelm::host::SetupStore(state_home, key).Store(setup_line); error != 0) {
      std::fprintf(stderr, "kelm-print: the setup was printed but not kept: %s: %s\n",
                   Shown(kelm::host::SetupStore(state_home, key).Path()).c_str(),
                   std::strerror(error));
    }
  }
  if (text.unmapped() > 0) {
    std::fprintf(stderr,
                 "kelm-print: %llu character(s) with no form in code page 437 printed as ?\n",
                 static_cast<unsigned long long>(text.unmapped()));
  }
  if (destination->kind == kelm::host::Lpt1Kind::kDefaultFile && !lpt1.data_home.empty()) {
    std::fprintf(stderr,
                 "kelm-print: the job went to %s/kelm/lpt1.prn; set KELM_LPT1 to choose a "
                 "printer (kelm-print --help)\n",
                 Shown(lpt1.data_home).c_str());
  }
  return 0;
}
