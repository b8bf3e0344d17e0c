#pragma once

#include <QString>

// Where the viewer puts recordings and snapshots, and the file names it makes there.
namespace MediaFolders {

// $XDG_VIDEOS_DIR, else the XDG_VIDEOS_DIR line of user-dirs.dirs, else ~/Videos; with
// "/LiveView" added. Not created.
QString DefaultRecordingDir();
// The same for XDG_PICTURES_DIR (~/Pictures/LiveView).
QString DefaultSnapshotDir();
// A device name as one file-name component: letters, digits, '-' and '_' are kept, anything
// else (a slash, "..", a control byte) becomes '_'; at most 64 characters; "view" when empty.
QString SafeStem(const QString& name);
// DIR/NAME-CH-YYYYMMDD-HHMMSS.png for a snapshot taken now; "-2", "-3"... added before the
// extension when that file exists already.
QString SnapshotPath(const QString& dir, const QString& device, int channel);

}  // namespace MediaFolders
