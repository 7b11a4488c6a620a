#pragma once

#include <QString>

class QTextDocument;

namespace RtfFile {

// Writes `document` to `path` as RTF (RtfWriter), atomically: the data goes
// to a temporary file beside the target, which replaces the target only when
// every byte is written (AtomicFile: no link at the name is followed). The
// file gets rw-r--r-- narrowed by the umask. On failure returns false with
// the system's text in *error; no partial file is left and an existing file
// keeps its content.
bool save(const QTextDocument &document, const QString &path, QString *error);

} // namespace RtfFile
