#include "rtf/RtfWriter.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextTable>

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

namespace {

// The width tables are laid out in: an A4 page less 2 cm margins each side,
// in twips (1/1440 inch), the page most readers open a file without page
// settings on.
constexpr int kTextWidthTwips = 9638;

// Walks the document's frames in order: blocks become paragraphs, a
// QTextTable becomes RTF table rows (\trowd … \cell … \row).
class BodyWriter
{
public:
    explicit BodyWriter(const QTextDocument &document) : m_defaultFont(document.defaultFont())
    {
        m_base = runFormat(m_defaultFont, QTextCharFormat(), m_tables);
        m_baseSwitches = "\\f" + QByteArray::number(m_base.font) + "\\fs" + QByteArray::number(m_base.halfPoints);
        m_baseSwitches += switches(RunFormat{m_base.font, m_base.halfPoints}, m_base);
    }

    void frame(const QTextFrame *frame)
    {
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (const auto *table = qobject_cast<const QTextTable *>(it.currentFrame()))
                this->table(table);
            else if (it.currentFrame())
                this->frame(it.currentFrame());
            else if (it.currentBlock().isValid())
                paragraph(it.currentBlock(), {});
        }
    }

    const Tables &tables() const { return m_tables; }
    const QByteArray &body() const { return m_body; }

private:
    void paragraph(const QTextBlock &block, const QByteArray &inTable)
    {
        m_body += "\\pard" + inTable + alignment(block) + "\\plain" + m_baseSwitches + ' ';
        runs(block);
        if (inTable.isEmpty())
            m_body += "\\par\n";
    }

    void runs(const QTextBlock &block)
    {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (isObject(format))
                continue;
            const RunFormat run = runFormat(format.font().resolve(m_defaultFont), format, m_tables);
            const QByteArray change = switches(m_base, run);
            const QByteArray text = escapeText(fragment.text());
            if (change.isEmpty())
                m_body += text;
            else
                m_body += '{' + change + ' ' + text + '}';
        }
    }

    // The blocks of a cell, nested frames flattened, in order.
    static void blocksOf(const QTextFrame *frame, QList<QTextBlock> &blocks)
    {
        for (auto it = frame->begin(); !it.atEnd(); ++it) {
            if (it.currentFrame())
                blocksOf(it.currentFrame(), blocks);
            else if (it.currentBlock().isValid())
                blocks << it.currentBlock();
        }
    }

    // The right edge of each column in twips: percentage widths as given,
    // else equal shares.
    static QList<int> columnEdges(const QTextTable *table)
    {
        const int columns = table->columns();
        const QList<QTextLength> widths = table->format().columnWidthConstraints();
        bool percentages = widths.size() == columns;
        for (const QTextLength &w : widths)
            percentages = percentages && w.type() == QTextLength::PercentageLength;
        QList<int> edges;
        double edge = 0;
        for (int c = 0; c < columns; ++c) {
            edge += percentages ? kTextWidthTwips * widths.at(c).rawValue() / 100.0 : double(kTextWidthTwips) / columns;
            edges << int(edge + 0.5);
        }
        return edges;
    }

    void table(const QTextTable *table)
    {
        const QList<int> edges = columnEdges(table);
        const int headerRows = table->format().headerRowCount();
        for (int r = 0; r < table->rows(); ++r) {
            m_body += "\\trowd\\trgaph108\\trleft0";
            if (r < headerRows)
                m_body += "\\trhdr";
            m_body += '\n';
            for (int c = 0; c < table->columns(); ++c) {
                m_body += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                          "\\clbrdrr\\brdrs\\brdrw10\\cellx"
                          + QByteArray::number(edges.at(c)) + '\n';
            }
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                // A cell spanned over by another stays empty.
                QList<QTextBlock> blocks;
                if (cell.row() == r && cell.column() == c) {
                    for (auto it = cell.begin(); !it.atEnd(); ++it) {
                        if (it.currentFrame())
                            blocksOf(it.currentFrame(), blocks);
                        else if (it.currentBlock().isValid())
                            blocks << it.currentBlock();
                    }
                }
                if (blocks.isEmpty())
                    m_body += "\\pard\\intbl\\plain" + m_baseSwitches + ' ';
                for (qsizetype i = 0; i < blocks.size(); ++i) {
                    if (i > 0)
                        m_body += "\\par\n";
                    paragraph(blocks.at(i), "\\intbl");
                }
                m_body += "\\cell\n";
            }
            m_body += "\\row\n";
        }
    }

    Tables m_tables;
    QFont m_defaultFont;
    RunFormat m_base;
    QByteArray m_baseSwitches;
    QByteArray m_body;
};

} // namespace

QByteArray write(const QTextDocument &document)
{
    // The tables come first in the file, so every run is resolved before any is written.
    BodyWriter writer(document);
    writer.frame(document.rootFrame());

    QByteArray out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n";
    out += writer.tables().fontTable();
    out += writer.tables().colourTable();
    out += "{\\*\\generator vpncheckup;}\n";
    // \uc1: one fallback character ("?") follows each \uN; set once at the
    // top, every group below inherits it.
    out += "\\viewkind4\\uc1\n";
    out += writer.body();
    out += "}\n";
    return out;
}

} // namespace RtfWriter
