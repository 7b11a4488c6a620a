#pragma once

#include <QFile>
#include <QString>

// Opens a file for reading only when it is a regular file. A FIFO without a
// writer would hold the open (and the program) for ever, a device would be
// read from or changed by the open itself: neither is a file we read.
namespace RegularFile {

enum class Opened {
    Yes,
    Missing,    // no such file (a dangling link included)
    NotRegular, // a folder, FIFO, device or socket
    Failed,     // another refusal by the system, its text in *systemError
};

// Opens `path` read-only into *file. On POSIX the file is opened first,
// without blocking, and its type checked on that descriptor (fstat): a check
// by name followed by an open by name lets a FIFO or a device be swapped in
// between. Symbolic links are followed. Windows checks by name.
Opened openForReading(const QString &path, QFile *file, QString *systemError);

} // namespace RegularFile
