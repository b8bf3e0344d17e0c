#pragma once

#include <QString>
#include <cstddef>

// Where the application keeps its files and what its one setting says. All paths are absolute.
namespace AppSettings {

// The password new entries and the password field start with: LIVEVIEW_DEFAULT_PASSWORD, else the
// shipped value. Never taken from the command line, where it would show in the process list.
QString DefaultPassword();

// The configuration folder: the --config-dir value when given (SetConfigDir), else
// LIVEVIEW_CONFIG_DIR, else $XDG_CONFIG_HOME/liveview (~/.config/liveview).
void SetConfigDir(const QString& dir);
QString ConfigDir();
QString DeviceListPath();  // <config folder>/DeviceInfo.conf

// The viewer's own settings (viewer.ini) are read by a settings library that takes in any size:
// a larger file is put aside before it is opened.
constexpr size_t kMaxViewerIniBytes = 256 * 1024;

// The folder of the sealing key: $XDG_DATA_HOME/liveview (~/.local/share/liveview).
QString DataDir();

// Creates the folder (and its parents) with mode 0700 when missing. An existing folder must be
// a directory of the user's own; one that others may write to is repaired to 0700. False when
// it cannot be had, with the reason in why (or, without why, on standard error).
bool EnsurePrivateDir(const QString& dir);
bool EnsurePrivateDir(const QString& dir, QString* why);

}  // namespace AppSettings
