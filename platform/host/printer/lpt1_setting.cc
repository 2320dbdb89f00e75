// The KELM_LPT1 and KELM_KEEP_SETUP settings read into a printer
// destination, or refused with the forms that are accepted; see lpt1.h.
#include <cctype>
#include <cstring>
#include <string_view>

#include "platform/host/printer/lpt1.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

constexpr std::uint16_t kAppSocketPort = 9100;
constexpr std::size_t kShownSettingMax = 60;
constexpr int kMaxTimeoutSeconds = 3600;

// The cut is made on the raw setting, before ShownValue, so "..." marks a setting of more than 60
// bytes whatever ShownValue makes of it.
std::string Quoted(std::string_view setting) {
  std::string shown = ShownValue(setting.substr(0, kShownSettingMax));
  if (setting.size() > kShownSettingMax) shown += "...";
  return "KELM_LPT1=\"" + shown + "\"";
}

// A decimal number from 1 to `max`, all of `text`.
bool ParseNumber(std::string_view text, long max, long* value) {
  // Five digits are enough for both limits in use, 65535 and 3600, and keep n at 99999 or less, so
  // the sum cannot overflow. They also refuse a number padded past five digits, such as 000080.
  if (text.empty() || text.size() > 5) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < 1 || n > max) return false;
  *value = n;
  return true;
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

// "HOST[:PORT]" or "[V6]:PORT". Returns "" or what is wrong.
std::string ParseAuthority(std::string_view authority, std::string* host, std::uint16_t* port,
                           std::uint16_t default_port) {
  std::string_view rest;
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    // `close == 1` is "[]", brackets with nothing between them.
    if (close == std::string_view::npos || close == 1) return "a bad IPv6 address";
    for (char c : authority.substr(1, close - 1)) {
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return "a bad IPv6 address";
      }
    }
    *host = std::string(authority.substr(1, close - 1));
    rest = authority.substr(close + 1);
  } else {
    // Without a colon, npos makes substr take the whole authority as the name. An IPv6 address
    // without brackets fails here: "fe80::1" gives the name "fe80" and the rest "::1", which is no
    // port.
    const std::size_t colon = authority.find(':');
    const std::string_view name = authority.substr(0, colon);
    if (name.empty()) return "no host";
    for (char c : name) {
      if (!IsHostCharacter(c)) return "a bad host name";
    }
    *host = std::string(name);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  *port = default_port;
  // Nothing after the host keeps the default port. A lone colon, as in "host:", is not that case:
  // ParseNumber refuses the empty text after it.
  if (rest.empty()) return "";
  long number = 0;
  if (rest[0] != ':' || !ParseNumber(rest.substr(1), 65535, &number)) {
    return "a port is a number from 1 to 65535";
  }
  *port = static_cast<std::uint16_t>(number);
  return "";
}

// With "p1:9101/?timeout=30", the authority is "p1:9101", one slash is dropped from the tail, and
// "30" is stored as 30000 ms. A setting without a timeout leaves timeout_ms as the destination had
// it.
std::string ParseSocket(std::string_view rest, Lpt1Destination* destination) {
  const std::size_t end = rest.find_first_of("/?");
  std::string problem =
      ParseAuthority(rest.substr(0, end), &destination->host, &destination->port, kAppSocketPort);
  if (!problem.empty() || end == std::string_view::npos) return problem;
  std::string_view tail = rest.substr(end);
  if (tail.starts_with("/")) tail.remove_prefix(1);
  if (tail.empty()) return "";
  long seconds = 0;
  if (!tail.starts_with("?timeout=") ||
      !ParseNumber(tail.substr(9), kMaxTimeoutSeconds, &seconds)) {
    return "only ?timeout=SECONDS, from 1 to 3600, may follow the port";
  }
  destination->timeout_ms = static_cast<int>(seconds * 1000);
  return "";
}

// Fills in only the host and port. The path is checked but not stored, as the caller has already
// put the whole setting in destination->uri, from which SetupKey takes it.
std::string ParseIpp(std::string_view rest, Lpt1Destination* destination) {
  const std::size_t slash = rest.find('/');
  std::string problem =
      ParseAuthority(rest.substr(0, slash), &destination->host, &destination->port, 631);
  if (!problem.empty()) return problem;
  if (slash == std::string_view::npos || slash + 1 == rest.size()) {
    return "the printer's path is missing, such as /ipp/print";
  }
  for (char c : rest.substr(slash)) {
    if (c <= ' ' || c == 127) return "a blank or control character in the path";
  }
  return "";
}

std::string ParseQueue(std::string_view queue) {
  if (queue.empty()) return "the queue name is missing; use lp for the default queue";
  if (queue.size() > 127) return "a queue name has at most 127 characters";
  for (char c : queue) {
    // Unsigned, so that bytes from 80h on count as 127 or more and are refused where char is
    // signed.
    const auto u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 127 || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' ||
        c == '#') {
      return "a queue name has no blanks and none of / \\ ? ' \" #";
    }
  }
  return "";
}

std::string Refusal(std::string_view setting, const std::string& problem) {
  return "LPT1: " + Quoted(setting) + " is not a printer destination" +
         (problem.empty() ? std::string() : " (" + problem + ")") +
         "; use /PATH of a file or device, dir:/FOLDER, socket://HOST[:PORT], "
         "ipp[s]://HOST[:PORT]/PATH, lp, lp:QUEUE or null:";
}

}  // namespace

// Only the exact text "0" turns this off; unset, empty or "00" all leave it on.
bool KeepSetupSetting(const char* value) {
  return value == nullptr || std::strcmp(value, "0") != 0;
}

// Returns nullopt exactly when it writes a refusal, so a caller can test either one. Unset and
// empty both give the default destination, with no refusal.
std::optional<Lpt1Destination> ParseLpt1Setting(const char* setting, std::string* refusal) {
  Lpt1Destination destination;
  refusal->clear();
  if (setting == nullptr || setting[0] == '\0') return destination;
  const std::string_view text(setting);
  std::string problem;
  if (text == "null:") {
    destination.kind = Lpt1Kind::kNull;
  } else if (text.starts_with("/")) {
    destination.kind = Lpt1Kind::kPath;
    destination.path = setting;
  } else if (text.starts_with("dir:")) {
    destination.kind = Lpt1Kind::kFolder;
    destination.path = std::string(text.substr(4));
    if (!destination.path.starts_with("/")) problem = "the folder must be an absolute path";
  } else if (text.starts_with("socket://")) {
    destination.kind = Lpt1Kind::kSocket;
    problem = ParseSocket(text.substr(9), &destination);
  } else if (text.starts_with("ipp://") || text.starts_with("ipps://")) {
    destination.kind = Lpt1Kind::kIpp;
    destination.uri = setting;
    problem = ParseIpp(text.substr(text.find("//") + 2), &destination);
  } else if (text == "lp") {
    destination.kind = Lpt1Kind::kQueue;
  } else if (text.starts_with("lp:")) {
    destination.kind = Lpt1Kind::kQueue;
    destination.queue = std::string(text.substr(3));
    problem = ParseQueue(destination.queue);
  } else {
    *refusal = Refusal(text, "");
    return std::nullopt;
  }
  if (!problem.empty()) {
    *refusal = Refusal(text, problem);
    return std::nullopt;
  }
  return destination;
}

std::string SetupKey(const Lpt1Destination& destination) {
  std::string host;
  for (char c : destination.host) {
    host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // ParseAuthority stored an IPv6 address without its brackets; they go back on so that the port's
  // colon stands apart.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  const std::string authority = host + ":" + std::to_string(destination.port);
  switch (destination.kind) {
    case Lpt1Kind::kSocket:
      return "socket://" + authority;
    case Lpt1Kind::kIpp: {
      const std::size_t scheme_end = destination.uri.find("://");
      const std::size_t path = destination.uri.find('/', scheme_end + 3);
      return destination.uri.substr(0, scheme_end) + "://" + authority +
             destination.uri.substr(path);
    }
    case Lpt1Kind::kQueue:
      return destination.queue.empty() ? "lp" : "lp:" + destination.queue;
    // The kinds that are paths, folders or the null printer have no key, which the empty string
    // tells the caller.
    default:
      return std::string();
  }
}

// The parse writes to refusal_ while destination_ is being initialized, so refusal_ has to be
// declared before destination_ in the class. set_ keeps apart an unset value and an empty one,
// which value_ and the parse treat alike.
Lpt1Setting::Lpt1Setting(const char* value)
    : set_(value != nullptr),
      value_(value != nullptr ? value : ""),
      destination_(ParseLpt1Setting(value, &refusal_)) {}

// Runs the full parse for its message alone; an empty result means the setting is accepted.
std::string CheckLpt1Setting(const char* setting) {
  std::string refusal;
  (void)ParseLpt1Setting(setting, &refusal);
  return refusal;
}

}  // namespace kelm::host
