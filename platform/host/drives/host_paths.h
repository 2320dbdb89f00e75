// Drives and DOS paths on the host. A drive letter stands for a host
// directory (KELM_DRIVE_L for letter L; C: defaults to the kelm folder under
// the user's data home, made on first use). A DOS path is split, checked and
// folded by the DOS rules of platform/common/dos_path.h without touching the
// disk. Resolving then walks the drive's directory:
// each part is matched case-insensitively against the entries that exist, a
// new name is made in upper case, and every host open goes through
// OpenBeneath, which the kernel keeps inside the drive's directory, so no
// path leads outside it whatever links the directory holds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/common/dos_path.h"
#include "platform/host/host_errors.h"

namespace kelm::host {

// ${XDG_DATA_HOME:-$HOME/.local/share}, from the process environment (a
// relative XDG_DATA_HOME is ignored, as the base directory rules say). Empty
// when neither gives a place.
std::string DataHome();
// ${XDG_STATE_HOME:-$HOME/.local/state} by the same rules, without the
// password-file fallback: "" keeps nothing.
std::string StateHome();

// Makes `path` and its parents as directories with mode 0755. Returns 0 or
// the errno of the failure.
int MakeDirectories(const std::string& path);

class DriveMap {
 public:
  // KELM_DRIVE_A to KELM_DRIVE_Z from the environment; C: falls back to
  // `data_home` + "/kelm/drive_c", made on first use (none when
  // `data_home` is "").
  static DriveMap FromEnvironment(const std::string& data_home = DataHome());

  // Maps `drive` (0 = A:) to `directory`. With `create`, the directory is
  // made (mkdir -p) the first time it is needed.
  void Set(std::uint8_t drive, std::string directory, bool create = false);
  bool Mapped(std::uint8_t drive) const;
  // REQUIRES: Mapped(drive).
  const std::string& Directory(std::uint8_t drive) const;
  // Opens the drive's directory (O_PATH), making it first if it is to be
  // made. Returns the descriptor, or -1 when the directory is missing.
  int OpenRoot(std::uint8_t drive) const;
  // The setting behind `drive`, for a message: "KELM_DRIVE_D=/srv/d", or
  // for C: by default "drive C: /home/u/.local/share/kelm/drive_c
  // (KELM_DRIVE_C unset)", or "KELM_DRIVE_Q unset" for a letter not mapped;
  // a setting that a configuration file gave names its file and line,
  // "KELM_DRIVE_D=/srv/d (from /etc/kelm/config:3)".
  std::string Describe(std::uint8_t drive) const;

 private:
  struct Drive {
    std::string directory;
    bool create = false;
    std::string origin;  // ConfigOrigin of its setting
  };
  Drive drives_[26];
};

// Opens `relative` (a '/'-separated host path with no "." or ".." parts)
// beneath the directory `root_fd`, never leaving it: a symbolic link is
// followed only while it stays inside (or, where the kernel cannot check
// that, not at all). Returns the descriptor or -1 with errno set.
int OpenBeneath(int root_fd, const std::string& relative, int flags, unsigned mode = 0);

// A DOS path found in its drive's directory.
struct ResolvedPath {
  int root_fd = -1;       // the drive's directory, owned by the caller
  std::string relative;   // host path of the file beneath the root
  std::string host_path;  // the drive's directory joined with `relative`
  std::string leaf;       // the file's host name (as found, or new in upper case)
  bool exists = false;    // an entry of that name (any case) is there
  // The entry's own type and mode (not a link's target) when it was found
  // by its exact name; 0 when not known.
  unsigned leaf_mode = 0;
};

// Resolves the directories of `path` (the DOS rules' parse, dos_path.h;
// each must exist, matched in any case) and finds its file name. On failure
// returns the DOS answer through MapHostError with `op` and leaves no
// descriptor open.
std::optional<DosFailure> Resolve(const DriveMap& drives, const DosPathParse& path, HostOp op,
                                  ResolvedPath* out);

}  // namespace kelm::host
