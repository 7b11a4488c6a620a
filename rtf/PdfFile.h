#pragma once

#include <QString>

class QTextDocument;

namespace PdfFile {

// Prints `document` to `path` as PDF (Qt's QPdfWriter, A4, 20 mm margins),
// saved atomically like RtfFile::save: on failure returns false with the
// system's text in *error; no partial file is left and an existing file keeps
// its content.
bool save(const QTextDocument &document, const QString &path, QString *error);

} // namespace PdfFile
