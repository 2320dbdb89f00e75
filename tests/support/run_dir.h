// A temporary folder for a run of the real binaries: drive C: in drive_c/,
// the printer file beside it; removed with all it holds.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace kelm::test {

class RunDir {
 public:
  RunDir() : path_(dir_.path()) { mkdir((path_ + "/drive_c").c_str(), 0755); }
  RunDir(const RunDir&) = delete;
  RunDir& operator=(const RunDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  // The setup file on drive C:.
  std::string Report() const { return path_ + "/drive_c/FORMAT.RPT"; }
  // The whole environment of a kelm run on an xterm-like terminal: its
  // drive C:, printer and data folders all inside this folder.
  std::vector<std::string> Environment() const {
    return {"TERM=xterm",
            "LANG=C.UTF-8",
            "KELM_DRIVE_C=" + path_ + "/drive_c",
            "KELM_LPT1=" + path_ + "/lpt1.prn",
            "XDG_DATA_HOME=" + path_ + "/data",
            "XDG_STATE_HOME=" + path_ + "/state",
            "PATH=/usr/bin:/bin"};
  }

 private:
  TempDir dir_{"kelm-run"};
  std::string path_;
};

}  // namespace kelm::test
