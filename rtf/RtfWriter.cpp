#include "rtf/RtfWriter.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

namespace RtfWriter {
namespace {

const QString kBaseFamily = QStringLiteral("Arial");
constexpr char16_t kReplacementCharacter = 0xFFFD;

// The character state a run is drawn in, reduced to what RTF carries.
struct RunFormat
{
    int font = 0;        // index into the font table
    int halfPoints = 24; // \fsN counts half-points
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    int colour = 0;    // index into the colour table, 0 is auto
    int highlight = 0; // 0 is none
    int vertical = 0;  // -1 subscript, 1 superscript
};

class Tables
{
public:
    Tables() { m_fonts << kBaseFamily; }

    int font(const QString &family)
    {
        const QString name = family.isEmpty() ? kBaseFamily : family;
        for (qsizetype i = 0; i < m_fonts.size(); ++i) {
            if (m_fonts.at(i).compare(name, Qt::CaseInsensitive) == 0)
                return int(i);
        }
        m_fonts << name;
        return int(m_fonts.size() - 1);
    }

    // Index 0 of the colour table is left empty: RTF's "auto" colour.
    int colour(const QColor &c)
    {
        const QRgb rgb = c.rgb() & RGB_MASK;
        const qsizetype at = m_colours.indexOf(rgb);
        if (at >= 0)
            return int(at + 1);
        m_colours << rgb;
        return int(m_colours.size());
    }

    QByteArray fontTable() const
    {
        QByteArray out = "{\\fonttbl";
        for (qsizetype i = 0; i < m_fonts.size(); ++i) {
            out += "{\\f" + QByteArray::number(i) + "\\fnil\\fcharset0 ";
            // A semicolon ends the entry, so one inside a family name goes as a hex escape.
            out += escapeText(m_fonts.at(i)).replace(';', "\\'3b");
            out += ";}";
        }
        out += "}\n";
        return out;
    }

    QByteArray colourTable() const
    {
        QByteArray out = "{\\colortbl;";
        for (QRgb rgb : m_colours) {
            out += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) + "\\blue"
                   + QByteArray::number(qBlue(rgb)) + ';';
        }
        out += "}\n";
        return out;
    }

private:
    QStringList m_fonts;
    QList<QRgb> m_colours;
};

int halfPointsOf(const QFont &font)
{
    qreal points = font.pointSizeF();
    if (points <= 0 && font.pixelSize() > 0)
        points = font.pixelSize() * 72.0 / 96.0;
    if (!(points > 0)) // also NaN
        points = 12;
    // \fs takes half-points up to 3276 (1638 pt) in common readers; clamping
    // first also keeps the rounding inside int for absurd pasted sizes.
    points = qBound(0.5, points, 1638.0);
    return qRound(points * 2);
}

RunFormat runFormat(const QFont &font, const QTextCharFormat &format, Tables &tables)
{
    RunFormat run;
    run.font = tables.font(font.family());
    run.halfPoints = halfPointsOf(font);
    run.bold = font.bold();
    run.italic = font.italic();
    run.underline = font.underline();
    run.strike = font.strikeOut();
    if (format.foreground().style() != Qt::NoBrush)
        run.colour = tables.colour(format.foreground().color());
    if (format.background().style() != Qt::NoBrush)
        run.highlight = tables.colour(format.background().color());
    if (format.verticalAlignment() == QTextCharFormat::AlignSuperScript)
        run.vertical = 1;
    else if (format.verticalAlignment() == QTextCharFormat::AlignSubScript)
        run.vertical = -1;
    return run;
}

// Switches that turn `base` into `run`; empty when they draw alike.
QByteArray switches(const RunFormat &base, const RunFormat &run)
{
    QByteArray out;
    auto toggle = [&out](bool from, bool to, const char *word) {
        if (from != to) {
            out += word;
            if (!to)
                out += '0';
        }
    };
    if (run.font != base.font)
        out += "\\f" + QByteArray::number(run.font);
    if (run.halfPoints != base.halfPoints)
        out += "\\fs" + QByteArray::number(run.halfPoints);
    toggle(base.bold, run.bold, "\\b");
    toggle(base.italic, run.italic, "\\i");
    // RTF 1.5 turns underline off with \ulnone, not \ul0.
    if (base.underline != run.underline)
        out += run.underline ? "\\ul" : "\\ulnone";
    toggle(base.strike, run.strike, "\\strike");
    if (run.colour != base.colour)
        out += "\\cf" + QByteArray::number(run.colour);
    if (run.highlight != base.highlight)
        out += "\\highlight" + QByteArray::number(run.highlight);
    if (run.vertical != base.vertical)
        out += run.vertical > 0 ? "\\super" : run.vertical < 0 ? "\\sub" : "\\nosupersub";
    return out;
}

QByteArray alignment(const QTextBlock &block)
{
    const Qt::Alignment a = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
    if (a & Qt::AlignJustify)
        return "\\qj";
    if (a & Qt::AlignHCenter)
        return "\\qc";
    if (a & Qt::AlignRight)
        return "\\qr";
    return {};
}

bool isObject(const QTextCharFormat &format)
{
    return format.isImageFormat() || format.objectType() != QTextFormat::NoObject;
}

// \uN takes a signed 16-bit number: code units above 32767 go negative.
void appendUnicode(QByteArray &out, char16_t unit)
{
    out += "\\u";
    out += QByteArray::number(int(qint16(unit)));
    out += '?';
}

} // namespace

QByteArray escapeText(QStringView text)
{
    QByteArray out;
    out.reserve(text.size() + text.size() / 8);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            out += char(c);
        } else if (c == u'\t') {
            out += "\\tab ";
        } else if (c == 0x2028 || c == 0x2029) {
            out += "\\line ";
        } else if (c == 0) {
            // A reader's C string would end here; nothing in a report can mean it.
        } else if (QChar::isHighSurrogate(c)) {
            if (i + 1 < text.size() && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
                appendUnicode(out, c);
                appendUnicode(out, text.at(++i).unicode());
            } else {
                appendUnicode(out, kReplacementCharacter);
            }
        } else if (QChar::isLowSurrogate(c)) {
            appendUnicode(out, kReplacementCharacter);
        } else {
            appendUnicode(out, c);
        }
    }
    return out;
}

QByteArray write(const QTextDocument &document)
{
    Tables tables;
    const QFont defaultFont = document.defaultFont();
    const RunFormat base = runFormat(defaultFont, QTextCharFormat(), tables);

    QByteArray baseSwitches = "\\f" + QByteArray::number(base.font) + "\\fs" + QByteArray::number(base.halfPoints);
    baseSwitches += switches(RunFormat{base.font, base.halfPoints}, base);

    // The tables come first in the file, so every run is resolved before any is written.
    QByteArray body;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        body += "\\pard" + alignment(block) + "\\plain" + baseSwitches + ' ';
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (isObject(format))
                continue;
            const RunFormat run = runFormat(format.font().resolve(defaultFont), format, tables);
            const QByteArray change = switches(base, run);
            const QByteArray text = escapeText(fragment.text());
            if (change.isEmpty())
                body += text;
            else
                body += '{' + change + ' ' + text + '}';
        }
        body += "\\par\n";
    }

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n";
    out += tables.fontTable();
    out += tables.colourTable();
    out += "{\\*\\generator vpncheckup;}\n";
    // \uc1: one fallback character ("?") follows each \uN; set once at the
    // top, every group below inherits it.
    out += "\\viewkind4\\uc1\n";
    out += body;
    out += "}\n";
    return out;
}

} // namespace RtfWriter
