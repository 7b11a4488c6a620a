#pragma once

#include <QStringList>

class QTextDocument;

// The report's lines (ReportText) as a document: one paragraph per line in
// the document's default font, without other formatting, and the rows of the
// firewall rules (cells joined by ReportText::kCellSeparator, between
// ReportText::rulesHeading() and the next line without that separator) as a
// table with a bold heading row. The window shows this document and the
// command line's module saves it, so both write the same RTF.
namespace ReportDocument {

// Replaces the whole content of `document`; leaves no undo step.
void fill(QTextDocument &document, const QStringList &lines);

} // namespace ReportDocument
