#include "RtfFile.h"

#include <QSaveFile>

#include "RtfWriter.h"

namespace RtfFile {

bool save(const QTextDocument &document, const QString &path, QString *error)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    const QByteArray rtf = RtfWriter::write(document);
    // A full disk first shows as a short write without an error; only the
    // next write fails with the system's reason. Until commit() the data sits
    // in a temporary file beside the target, which a failure removes.
    qint64 written = 0;
    while (written < rtf.size()) {
        const qint64 n = file.write(rtf.constData() + written, rtf.size() - written);
        if (n <= 0)
            break;
        written += n;
    }
    if (written != rtf.size() || !file.commit()) {
        *error = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

} // namespace RtfFile
