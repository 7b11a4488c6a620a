#pragma once

#include <QByteArray>

class QTextDocument;

// Writes a QTextDocument as an RTF document (RTF 1.x): header, font table,
// colour table, one paragraph per block in order, the document's default font
// and the character formatting each fragment carries (bold, italic,
// underline, strike-out, font family, point size, colour). `\`, `{` and `}`
// are escaped; every character outside ASCII is written as \uN with a "?"
// fallback (surrogate pairs for characters beyond the BMP, values above 32767
// as the negative numbers RTF uses). The output is plain ASCII.
namespace RtfWriter {
QByteArray write(const QTextDocument &document);
}
