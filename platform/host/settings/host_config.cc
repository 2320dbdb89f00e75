// The configuration files; see host_config.h.
#include "platform/host/settings/host_config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/host/printer/lpt1.h"
#include "platform/host/settings/host_settings.h"
#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

constexpr std::size_t kShownLineMax = 60;
// The largest configuration file taken: far more than any set of settings
// needs, and small enough that a device or a wrong file is refused at once.
constexpr std::size_t kFileMax = std::size_t{64} * 1024;

// Where each setting that a file put into the environment came from
// ("FILE:LINE"), with the value it put there: the environment is the
// process's, so is this.
std::map<std::string, std::pair<std::string, std::string>>& Origins() {
  static std::map<std::string, std::pair<std::string, std::string>> origins;
  return origins;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return std::string_view();
  const std::size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool IsSettingName(std::string_view name) {
  if (name == "KELM_LPT1" || name == "KELM_KEEP_SETUP" || name == "KELM_DOS_VERSION") return true;
  return name.size() == 12 && name.starts_with("KELM_DRIVE_") && name[11] >= 'A' && name[11] <= 'Z';
}

// "" or why `value` of the setting `name` is refused.
std::string CheckValue(const std::string& name, const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return name + "=" + ShownValue(value) +
           " is in quotes, which would be part of the value: write " + name +
           "=VALUE with the value as it is";
  }
  if (name == "KELM_LPT1") return CheckLpt1Setting(value.c_str());
  if (name == "KELM_DOS_VERSION" && !value.empty()) {
    DosVersion version;
    if (!ParseDosVersion(value.c_str(), &version)) {
      return "KELM_DOS_VERSION=\"" + ShownValue(value) +
             "\" is not a DOS version: write MAJOR.MINOR, for example 5.00 or 3.30";
    }
  }
  return std::string();
}

// Whether `name`'s value is a host path in which a leading ~ stands for the
// home folder: a drive's folder, and KELM_LPT1's file or device and dir:
// folder. The rest of KELM_LPT1's forms are no paths.
bool IsPathSetting(const std::string& name) {
  return name.starts_with("KELM_DRIVE_") || name == "KELM_LPT1";
}

// `*value` with a leading "~" or "~/" (after "dir:" for KELM_LPT1) made the
// home folder, as a user writes it; nothing else is expanded. "" or why the
// line is refused: HOME is needed and is not an absolute path.
std::string ExpandHome(const std::string& name, std::string* value) {
  if (!IsPathSetting(name)) return std::string();
  const std::size_t start = name == "KELM_LPT1" && value->starts_with("dir:") ? 4 : 0;
  const std::string_view path = std::string_view(*value).substr(start);
  if (path != "~" && !path.starts_with("~/")) return std::string();
  const char* home = getenv("HOME");
  if (home == nullptr || home[0] != '/') {
    return name + "=" + ShownValue(*value) + ": ~ stands for the home folder, and HOME is " +
           (home == nullptr || home[0] == '\0'
                ? std::string("not set")
                : "\"" + ShownValue(home) + "\", not an absolute path") +
           ": write the folder out";
  }
  std::string home_folder(home);
  while (home_folder.size() > 1 && home_folder.back() == '/') home_folder.pop_back();
  *value = value->substr(0, start) + home_folder + std::string(path.substr(1));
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

// A setting a file gives, and the file and line it is on.
struct FileSetting {
  std::string value;
  std::string origin;
};

// Reads at most kFileMax + 1 bytes of the regular file `path` into `*text`.
// "" when the file was read or is not there (`*text` empty), else why it
// cannot be read. Opened without waiting and without becoming a
// controlling terminal, so that a FIFO or a device put in the file's place
// is refused at once rather than read or waited on.
std::string ReadWhole(const std::string& path, std::string* text) {
  text->clear();
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? std::string() : std::strerror(errno);
  std::string why;
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    why = std::strerror(errno);
  } else if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
  } else if (!S_ISREG(info.st_mode)) {
    why = "not a regular file";
  } else if (static_cast<std::size_t>(info.st_size) > kFileMax) {
    why = "larger than 64 KB";
  } else {
    // Read to its end, one byte past the most taken: a file that grew
    // since fstat is refused as one that was too large.
    text->resize(kFileMax + 1);
    std::size_t got = 0;
    while (got < text->size()) {
      const ssize_t n = read(fd, text->data() + got, text->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = std::strerror(errno);
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    text->resize(got);
    if (why.empty() && got > kFileMax) why = "larger than 64 KB";
  }
  close(fd);
  if (!why.empty()) text->clear();
  return why;
}

// Reads one file into `settings`, a later line over an earlier one.
void ReadFile(const std::string& path, std::map<std::string, FileSetting>* settings,
              std::vector<std::string>* refused) {
  std::string text;
  if (const std::string why = ReadWhole(path, &text); !why.empty()) {
    refused->push_back(ShownValue(path) + ": cannot be read: " + why);
    return;
  }
  unsigned number = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    ++number;
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const std::string place = ShownValue(path) + ":" + std::to_string(number);
    const std::string where = place + ": ";
    const std::size_t equals = trimmed.find('=');
    const std::string_view name =
        equals == std::string_view::npos ? trimmed : Trimmed(trimmed.substr(0, equals));
    if (equals == std::string_view::npos || !IsSettingName(name)) {
      refused->push_back(where + NotASetting(trimmed));
      continue;
    }
    std::string value(Trimmed(trimmed.substr(equals + 1)));
    if (value.find('\0') != std::string::npos) {
      refused->push_back(where + NotASetting(trimmed));
      continue;
    }
    const std::string key(name);
    if (std::string refusal = ExpandHome(key, &value); !refusal.empty()) {
      refused->push_back(where + refusal);
      continue;
    }
    if (std::string refusal = CheckValue(key, value); !refusal.empty()) {
      refused->push_back(where + refusal);
      continue;
    }
    (*settings)[key] = FileSetting{value, place};
  }
}

}  // namespace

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
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/kelm/config";
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] != '\0') return std::string(home) + "/.config/kelm/config";
  return std::string();
}

std::vector<std::string> ApplyConfigFiles(const std::vector<std::string>& files) {
  std::map<std::string, FileSetting> settings;
  std::vector<std::string> refused;
  for (const std::string& path : files) {
    if (!path.empty()) ReadFile(path, &settings, &refused);
  }
  Origins().clear();
  for (const auto& [name, setting] : settings) {
    // The environment's own setting, even an empty one, counts over the files'.
    if (getenv(name.c_str()) != nullptr) continue;
    setenv(name.c_str(), setting.value.c_str(), /*overwrite=*/1);
    Origins()[name] = {setting.origin, setting.value};
  }
  return refused;
}

std::string ConfigOrigin(const std::string& name) {
  const auto found = Origins().find(name);
  if (found == Origins().end()) return std::string();
  const char* value = getenv(name.c_str());
  if (value == nullptr || found->second.second != value) return std::string();
  return found->second.first;
}

}  // namespace kelm::host
