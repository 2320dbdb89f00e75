// The configuration files; see host_config.h.
#include "platform/host/host_config.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/host/host_system.h"
#include "platform/host/printer/lpt1.h"
#include "platform/host/shown_value.h"

namespace kelm::host {
namespace {

constexpr std::size_t kShownLineMax = 60;

// Stripping `\r` lets lines that end in CR LF read like the others. The result is a view into the
// caller's text, not a copy.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// "/usr/bin" gives "/usr", "/usr" gives "/", and a path without a slash gives "".
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsSettingName(std::string_view name) {
  if (name == "KELM_LPT1" || name == "KELM_KEEP_SETUP" || name == "KELM_DOS_VERSION") return true;
  // The prefix has 11 characters, so a size of 12 leaves one drive letter at index 11:
  // KELM_DRIVE_C passes, KELM_DRIVE_c and KELM_DRIVE_CD don't.
  return name.size() == 12 && name.starts_with("KELM_DRIVE_") && name[11] >= 'A' && name[11] <= 'Z';
}

// "" or why `value` of the setting `name` is refused.
std::string CheckValue(const std::string& name, const std::string& value) {
  // The size test keeps a lone quote from matching itself as both first and last character.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return name + "=" + ShownValue(value) +
           " is in quotes, which would be part of the value: write " + name +
           "=VALUE with the value as it is";
  }
  if (name == "KELM_LPT1") return CheckLpt1Setting(value.c_str());
  // An empty version passes, as do drive and KELM_KEEP_SETUP values of any content that isn't
  // quoted.
  if (name == "KELM_DOS_VERSION" && !value.empty()) {
    DosVersion version;
    if (!ParseDosVersion(value.c_str(), &version)) {
      return "KELM_DOS_VERSION=\"" + ShownValue(value) +
             "\" is not a DOS version: write MAJOR.MINOR, for example 5.00 or 3.30";
    }
  }
  return std::string();
}

std::string NotASetting(std::string_view line) {
  std::string shown = ShownValue(line.substr(0, kShownLineMax));
  if (line.size() > kShownLineMax) shown += "...";
  return "\"" + shown +
         "\" is not a setting: write NAME=VALUE, NAME one of KELM_LPT1, KELM_DRIVE_C "
         "(or another KELM_DRIVE_<L>), KELM_KEEP_SETUP, KELM_DOS_VERSION; a line that "
         "begins with # is a comment";
}

// Reads one file into `settings`, a later line over an earlier one.
void ReadFile(const std::string& path, std::map<std::string, std::string>* settings,
              std::vector<std::string>* refused) {
  FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) {
    // A missing file, or a path through something that isn't a folder, just means no settings
    // there; other failures, such as a denied permission, are reported.
    if (errno != ENOENT && errno != ENOTDIR) {
      refused->push_back(ShownValue(path) + ": cannot be read: " + std::strerror(errno));
    }
    return;
  }
  char* buffer = nullptr;
  std::size_t capacity = 0;
  ssize_t length;
  unsigned number = 0;
  // getline reuses and may move the buffer, so `line`, `text` and `name` are valid only within one
  // pass; what is kept is copied into `key` and `value`.
  while ((length = getline(&buffer, &capacity, file)) >= 0) {
    ++number;
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (line.ends_with('\n')) line.remove_suffix(1);
    const std::string_view text = Trimmed(line);
    if (text.empty() || text.front() == '#') continue;
    const std::string where = ShownValue(path) + ":" + std::to_string(number) + ": ";
    // The first equals sign splits the line, so KELM_DRIVE_C=/a=b gives the value "/a=b".
    const std::size_t equals = text.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? text : Trimmed(text.substr(0, equals));
    if (equals == std::string_view::npos || !IsSettingName(name)) {
      refused->push_back(where + NotASetting(text));
      continue;
    }
    const std::string value(Trimmed(text.substr(equals + 1)));
    // setenv takes C strings and would silently cut the value at a zero byte.
    if (value.find('\0') != std::string::npos) {
      refused->push_back(where + NotASetting(text));
      continue;
    }
    const std::string key(name);
    // A refused line leaves a value that an earlier line or file gave the same name in place.
    if (std::string refusal = CheckValue(key, value); !refusal.empty()) {
      refused->push_back(where + refusal);
      continue;
    }
    (*settings)[key] = value;
  }
  // getline returns -1 both at the end and on an error; ferror tells them apart. Settings read
  // before the error stay in the map.
  if (std::ferror(file)) {
    refused->push_back(ShownValue(path) + ": cannot be read: " + std::strerror(errno));
  }
  std::free(buffer);
  std::fclose(file);
}

}  // namespace

// Works from the path's text alone: /usr/bin/kelm gives /etc/kelm/config, /opt/x/bin/kelm gives
// /etc/opt/x/kelm/config, and /usr/local/bin/kelm gives /usr/local/etc/kelm/config. A program
// outside a folder named bin gets "".
std::string SystemConfigFile(const std::string& executable) {
  const std::string bin = ParentOf(executable);
  if (bin.size() < 4 || !bin.ends_with("/bin")) return std::string();
  std::string prefix = ParentOf(bin);
  std::string folder;
  if (prefix == "/" || prefix == "/usr") {
    folder = "/etc";
  } else if (prefix.starts_with("/opt/")) {
    folder = "/etc" + prefix;
  } else {
    folder = prefix + "/etc";
  }
  return folder + "/kelm/config";
}

std::string UserConfigFile() {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kelm/config";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/kelm/config";
  return std::string();
}

// All files fill one map, so a later path in `files` wins over an earlier one, and empty paths are
// skipped. Refused lines are returned while the good ones still take effect. Code that reads a
// setting from the environment before this call misses the files' values.
std::vector<std::string> ApplyConfigFiles(const std::vector<std::string>& files) {
  std::map<std::string, std::string> settings;
  std::vector<std::string> refused;
  for (const std::string& path : files) {
    if (!path.empty()) ReadFile(path, &settings, &refused);
  }
  for (const auto& [name, value] : settings) {
    // The environment's own setting, even an empty one, counts over the files'.
    setenv(name.c_str(), value.c_str(), /*overwrite=*/0);
  }
  return refused;
}

}  // namespace kelm::host
