// The configuration files: the host settings written down once instead of
// given on every run. Two files count, in this order: the system's, in the
// configuration folder of the prefix kelm is installed under, then the
// user's, ${XDG_CONFIG_HOME:-$HOME/.config}/kelm/config. Each holds lines
// NAME=value with the environment settings' own names (KELM_LPT1,
// KELM_DRIVE_<L>, KELM_KEEP_SETUP, KELM_DOS_VERSION), # comment lines and
// blank lines. A later file's setting replaces an earlier one's, and a
// setting in the environment (even an empty one) replaces both. The files'
// settings are put into the process environment, so that everything that
// reads a setting, the interpreter that kelm starts among them, sees the
// same value.
#pragma once

#include <string>
#include <vector>

namespace kelm::host {

// The system file of a kelm or kelm-command at `executable`, installed in
// PREFIX/bin: PREFIX's configuration folder as an install names it
// (/etc for the prefix /usr or /, /etc/opt/X for /opt/X, else PREFIX/etc),
// then "kelm/config". "" for a program outside a bin folder, a build tree:
// it reads only the user's file.
std::string SystemConfigFile(const std::string& executable);

// ${XDG_CONFIG_HOME:-$HOME/.config}/kelm/config (a relative XDG_CONFIG_HOME
// is ignored); "" when neither gives a place.
std::string UserConfigFile();

// Reads `files` in order, skipping an empty name and a file that is not
// there, taking only a regular file of at most 64 KB (anything else, a FIFO
// or a device among them, is refused unread and unwaited for), and puts
// each setting they give into the process environment where the
// environment has none of that name. Returns one message per
// line that is not a setting or holds a value that is refused, naming the
// file and the line ("/etc/kelm/config:3: ..."), and per file that cannot
// be read; none when all is accepted. Values and lines are shown with
// their control characters escaped. In the values of the settings that are
// host paths (KELM_DRIVE_<L>, and KELM_LPT1's /PATH and dir:/FOLDER) a
// leading "~" or "~/" stands for $HOME, as users write it; a line with it
// is refused when HOME is not an absolute path. Nothing else is expanded.
std::vector<std::string> ApplyConfigFiles(const std::vector<std::string>& files);

// "FILE:LINE" of the line that set `name` in the last ApplyConfigFiles,
// while the environment still holds the value that line gave; "" for a
// setting of the environment's own.
std::string ConfigOrigin(const std::string& name);

}  // namespace kelm::host
