#include "rtf/PdfFile.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPdfWriter>
#include <QTextDocument>

#include "components/io/AtomicFile.h"

namespace PdfFile {

bool save(const QTextDocument &document, const QString &path, QString *error)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setTitle(QStringLiteral("vpncheckup report"));
        writer.setCreator(QStringLiteral("vpncheckup"));
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(20, 20, 20, 20),
                                         QPageLayout::Millimeter));
        // print() lays out a copy on the writer's pages; the window's own
        // layout stays as it is.
        document.print(&writer);
    } // the writer finishes the file when it goes
    return AtomicFile::write(path, buffer.data(), AtomicFile::Mode::UserMasked644, error);
}

} // namespace PdfFile
