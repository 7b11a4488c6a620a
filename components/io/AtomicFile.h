#pragma once

#include <QByteArray>
#include <QString>

// Files that other programs read while we replace them (a report, the
// node exporter's textfile), written so that a reader sees the old content
// or the new one, never half, and so that nobody with write access to the
// folder can redirect the write.
namespace AtomicFile {

enum class Mode {
    // rw-r--r-- whatever the umask: the file is meant for another reader.
    Readable644,
    // rw-r--r-- narrowed by the umask, never widened by it.
    UserMasked644,
};

// Writes `data` to `path`. On Linux the folder is opened once and every
// step works relative to that descriptor: a new temporary file is created
// there (O_CREAT|O_EXCL|O_NOFOLLOW, so no link is followed), written,
// synced, and renamed over the name within the same folder. A rename
// replaces a link that was planted at the name instead of writing through
// it. Only a regular file or a new name is replaced: a name that is a
// symbolic link, a folder, a FIFO, a device node or a socket is refused,
// looked at through a descriptor before the write and again just before the
// rename (Windows: by name), and the error names the path. On failure
// returns false with the reason in *error; no temporary file is left and
// the old file keeps its content.
bool write(const QString &path, const QByteArray &data, Mode mode, QString *error);

} // namespace AtomicFile
