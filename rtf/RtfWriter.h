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
//
// Font 0 is always Arial; the document's default font and every other family
// a fragment names follow in order of first use. Colour 0 is "auto" (the
// reader's window text colour): text without a colour of its own is written
// with it. Sizes are half-points (\fs24 is 12 pt); a font given in pixels is
// taken at 96 pixels per inch. Images and other embedded objects are left
// out. Pure: the same document gives the same bytes.
namespace RtfWriter {
QByteArray write(const QTextDocument &document);

// One character run as RTF body text: the escapes above, tab as \tab, a line
// separator (U+2028, a soft line break) as \line, a lone surrogate as U+FFFD.
QByteArray escapeText(QStringView text);
} // namespace RtfWriter
