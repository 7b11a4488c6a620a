#include "rtf/RtfFile.h"

#include "components/io/AtomicFile.h"
#include "rtf/RtfWriter.h"

namespace RtfFile {

bool save(const QTextDocument &document, const QString &path, QString *error)
{
    // A report is the user's own document: rw-r--r--, or less where the
    // umask says so.
    return AtomicFile::write(path, RtfWriter::write(document), AtomicFile::Mode::UserMasked644, error);
}

} // namespace RtfFile
