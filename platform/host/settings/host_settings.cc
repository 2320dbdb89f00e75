// The host settings; see host_settings.h.
#include "platform/host/settings/host_settings.h"

#include <cstdlib>

#include "platform/host/settings/shown_value.h"

namespace kelm::host {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ParseDosVersion(const char* text, DosVersion* version) {
  if (text == nullptr) return false;
  const char* p = text;
  int major = 0;
  int digits = 0;
  while (IsDigit(*p) && digits < 3) {
    major = major * 10 + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || *p++ != '.') return false;
  int minor = 0;
  digits = 0;
  while (IsDigit(*p) && digits < 3) {
    minor = minor * 10 + (*p++ - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || *p != '\0') return false;
  if (digits == 1) minor *= 10;  // "3.3" reads as 3.30
  version->major = static_cast<std::uint8_t>(major);
  version->minor = static_cast<std::uint8_t>(minor);
  return true;
}

HostSettings HostSettings::FromEnvironment() {
  HostSettings settings;
  settings.printer.data_home = DataHome();
  settings.printer.state_home = StateHome();
  settings.printer.lpt1 = Lpt1Setting(std::getenv("KELM_LPT1"));
  settings.printer.keep_setup = KeepSetupSetting(std::getenv("KELM_KEEP_SETUP"));
  settings.drives = DriveMap::FromEnvironment(settings.printer.data_home);
  const char* version = std::getenv("KELM_DOS_VERSION");
  if (version != nullptr && version[0] != '\0' && !ParseDosVersion(version, &settings.version)) {
    settings.version_refusal =
        "KELM_DOS_VERSION=\"" + ShownValue(version) +
        "\" is not a DOS version: write MAJOR.MINOR, for example 5.00 or 3.30";
  }
  return settings;
}

std::vector<std::string> HostSettings::Refused() const {
  std::vector<std::string> refused;
  if (!version_refusal.empty()) refused.push_back(version_refusal);
  if (!printer.lpt1.refusal().empty()) refused.push_back(printer.lpt1.refusal());
  return refused;
}

}  // namespace kelm::host
