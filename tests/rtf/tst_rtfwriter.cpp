#include <QImage>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QtTest>

#include "common/ReportText.h"
#include "rtf/ReportDocument.h"
#include "rtf/RtfWriter.h"

namespace {

QFont arial12()
{
    QFont font(QStringLiteral("Arial"));
    font.setPointSize(12);
    return font;
}

// The body of a written document: everything after the header line "\viewkind4\uc1".
QByteArray bodyOf(const QByteArray &rtf)
{
    const qsizetype at = rtf.indexOf("\\uc1\n");
    return at < 0 ? QByteArray() : rtf.mid(at + 5);
}

bool isAscii(const QByteArray &bytes)
{
    for (char c : bytes) {
        if (uchar(c) > 0x7E || (uchar(c) < 0x20 && c != '\n'))
            return false;
    }
    return true;
}

// Brace depth never drops below zero and ends at zero, counting only braces
// that are not escaped.
bool bracesBalance(const QByteArray &rtf)
{
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size(); ++i) {
        if (rtf.at(i) == '\\') {
            ++i;
            continue;
        }
        if (rtf.at(i) == '{')
            ++depth;
        else if (rtf.at(i) == '}' && --depth < 0)
            return false;
    }
    return depth == 0;
}

} // namespace

class TestRtfWriter : public QObject
{
    Q_OBJECT
private slots:
    void escapesText_data();
    void escapesText();
    void writesPlainDocumentExactly();
    void writesOneParagraphPerBlock_data();
    void writesOneParagraphPerBlock();
    void writesCharacterFormatting();
    void fontTableStartsWithArial_data();
    void fontTableStartsWithArial();
    void colourTableListsEachColourOnce();
    void leavesOutImages();
    void clampsAbsurdFontSizes_data();
    void clampsAbsurdFontSizes();
    void writesPastedHtml();
    void reportRulesAsTableRows();
    void staysAsciiAndBalancedOnAnyText();
};

void TestRtfWriter::escapesText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("rtf");

    QTest::addRow("empty") << QString() << QByteArray();
    QTest::addRow("ascii kept") << QStringLiteral("PASSED: Port 443 (12 ms)") << QByteArray("PASSED: Port 443 (12 ms)");
    QTest::addRow("backslash") << QStringLiteral("C:\\temp\\") << QByteArray("C:\\\\temp\\\\");
    QTest::addRow("braces") << QStringLiteral("{x}") << QByteArray("\\{x\\}");
    QTest::addRow("control word lookalike") << QStringLiteral("\\par") << QByteArray("\\\\par");
    QTest::addRow("tab") << QStringLiteral("a\tb") << QByteArray("a\\tab b");
    QTest::addRow("soft line break") << QStringLiteral("a\u2028b") << QByteArray("a\\line b");
    QTest::addRow("latin-1") << QStringLiteral("Gr\u00fc\u00dfe") << QByteArray("Gr\\u252?\\u223?e");
    QTest::addRow("no-break space") << QStringLiteral("a\u00a0b") << QByteArray("a\\u160?b");
    QTest::addRow("euro sign") << QStringLiteral("\u20ac") << QByteArray("\\u8364?");
    QTest::addRow("cyrillic") << QStringLiteral("\u0416") << QByteArray("\\u1046?");
    QTest::addRow("last positive") << QStringLiteral("\u7fff") << QByteArray("\\u32767?");
    QTest::addRow("first negative") << QString(QChar(0x8000)) << QByteArray("\\u-32768?");
    QTest::addRow("hangul above 32767") << QStringLiteral("\uac00") << QByteArray("\\u-21504?");
    QTest::addRow("replacement character") << QStringLiteral("\ufffd") << QByteArray("\\u-3?");
    QTest::addRow("emoji as surrogate pair") << QString::fromUcs4(U"\U0001F600") << QByteArray("\\u-10179?\\u-8704?");
    QTest::addRow("DEL") << QStringLiteral("\x7f") << QByteArray("\\u127?");
    QTest::addRow("control character") << QStringLiteral("a\x01") << QByteArray("a\\u1?");
    QTest::addRow("malformed: NUL dropped") << QString(QChar(0)) + u'x' << QByteArray("x");
    QTest::addRow("malformed: lone high surrogate") << QString(QChar(0xD83D)) + u'x' << QByteArray("\\u-3?x");
    QTest::addRow("malformed: lone low surrogate") << QString(QChar(0xDE00)) << QByteArray("\\u-3?");
    QTest::addRow("malformed: high surrogate at end") << QStringLiteral("x") + QChar(0xD83D) << QByteArray("x\\u-3?");
}

void TestRtfWriter::escapesText()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, rtf);
    QCOMPARE(RtfWriter::escapeText(text), rtf);
}

void TestRtfWriter::writesPlainDocumentExactly()
{
    QTextDocument document;
    document.setDefaultFont(arial12());
    document.setPlainText(QStringLiteral("Report from 12/15/26\n\nb{}\\ \u00e4"));

    const QByteArray expected = "{\\rtf1\\ansi\\ansicpg1252\\deff0\n"
                                "{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}\n"
                                "{\\colortbl;}\n"
                                "{\\*\\generator vpncheckup;}\n"
                                "\\viewkind4\\uc1\n"
                                "\\pard\\plain\\f0\\fs24 Report from 12/15/26\\par\n"
                                "\\pard\\plain\\f0\\fs24 \\par\n"
                                "\\pard\\plain\\f0\\fs24 b\\{\\}\\\\ \\u228?\\par\n"
                                "}\n";
    QCOMPARE(RtfWriter::write(document), expected);
}

void TestRtfWriter::writesOneParagraphPerBlock_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("paragraphs");

    QTest::addRow("empty document") << QString() << 1;
    QTest::addRow("one line") << QStringLiteral("x") << 1;
    QTest::addRow("trailing empty line") << QStringLiteral("x\n") << 2;
    QTest::addRow("empty lines") << QStringLiteral("\n\n\n") << 4;
    QTest::addRow("text that looks like par") << QStringLiteral("\\par\n\\par") << 2;
}

void TestRtfWriter::writesOneParagraphPerBlock()
{
    QFETCH(QString, text);
    QFETCH(int, paragraphs);

    QTextDocument document;
    document.setPlainText(text);
    QCOMPARE(document.blockCount(), paragraphs);
    const QByteArray body = bodyOf(RtfWriter::write(document));
    // Escaped text can hold "\\par" but never an unescaped \par.
    static const QRegularExpression par(QStringLiteral("(?<!\\\\)(?:\\\\\\\\)*\\\\par\\b"));
    QCOMPARE(int(QString::fromLatin1(body).count(par)), paragraphs);
    QCOMPARE(body.count("\\pard"), paragraphs);
}

void TestRtfWriter::writesCharacterFormatting()
{
    QTextDocument document;
    document.setDefaultFont(arial12());
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("plain "));

    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    cursor.insertText(QStringLiteral("bold"), bold);

    QTextCharFormat italicRed;
    italicRed.setFontItalic(true);
    italicRed.setForeground(QColor(255, 0, 0));
    cursor.insertText(QStringLiteral("italic red"), italicRed);

    QTextCharFormat underlineStrike;
    underlineStrike.setFontUnderline(true);
    underlineStrike.setFontStrikeOut(true);
    cursor.insertText(QStringLiteral("u s"), underlineStrike);

    cursor.insertBlock();
    QTextCharFormat courier;
    courier.setFontFamilies({QStringLiteral("Courier New")});
    courier.setFontPointSize(9.5);
    cursor.insertText(QStringLiteral("mono"), courier);

    QTextCharFormat super;
    super.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    super.setBackground(QColor(0, 0, 255));
    cursor.insertText(QStringLiteral("2"), super);

    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY2(rtf.contains("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset0 Courier New;}}"), rtf);
    QVERIFY2(rtf.contains("{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"), rtf);
    QVERIFY2(rtf.contains("\\pard\\plain\\f0\\fs24 plain {\\b bold}{\\i\\cf1 italic red}{\\ul\\strike u s}\\par\n"),
             rtf);
    QVERIFY2(rtf.contains("\\pard\\plain\\f0\\fs24 {\\f1\\fs19 mono}{\\highlight2\\super 2}\\par\n"), rtf);
}

void TestRtfWriter::fontTableStartsWithArial_data()
{
    QTest::addColumn<QFont>("defaultFont");
    QTest::addColumn<QByteArray>("fontTable");
    QTest::addColumn<QByteArray>("paragraphStart");

    QFont pixels(QStringLiteral("Arial"));
    pixels.setPixelSize(16);
    QFont times(QStringLiteral("Times New Roman"));
    times.setPointSize(10);
    times.setBold(true);
    QFont semicolon(QStringLiteral("Odd;Font"));
    semicolon.setPointSizeF(8.25);

    QTest::addRow("Arial 12 pt") << arial12() << QByteArray("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}")
                                 << QByteArray("\\pard\\plain\\f0\\fs24 ");
    QTest::addRow("16 px is 12 pt") << pixels << QByteArray("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}}")
                                    << QByteArray("\\pard\\plain\\f0\\fs24 ");
    QTest::addRow("other default font")
        << times << QByteArray("{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset0 Times New Roman;}}")
        << QByteArray("\\pard\\plain\\f1\\fs20\\b ");
    QTest::addRow("malformed: semicolon in family")
        << semicolon << QByteArray("{\\f1\\fnil\\fcharset0 Odd\\'3bFont;}}") << QByteArray("\\pard\\plain\\f1\\fs17 ");
}

void TestRtfWriter::fontTableStartsWithArial()
{
    QFETCH(QFont, defaultFont);
    QFETCH(QByteArray, fontTable);
    QFETCH(QByteArray, paragraphStart);

    QTextDocument document;
    document.setDefaultFont(defaultFont);
    document.setPlainText(QStringLiteral("x"));
    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY2(rtf.contains(fontTable), rtf);
    QVERIFY2(bodyOf(rtf).startsWith(paragraphStart), rtf);
}

void TestRtfWriter::colourTableListsEachColourOnce()
{
    QTextDocument document;
    QTextCursor cursor(&document);
    for (const QColor &colour : {QColor(Qt::green), QColor(Qt::red), QColor(Qt::green)}) {
        QTextCharFormat format;
        format.setForeground(colour);
        cursor.insertText(QStringLiteral("x"), format);
        cursor.insertText(QStringLiteral(" "), QTextCharFormat());
    }
    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY2(rtf.contains("{\\colortbl;\\red0\\green255\\blue0;\\red255\\green0\\blue0;}"), rtf);
    QVERIFY2(rtf.contains("{\\cf1 x} {\\cf2 x} {\\cf1 x} \\par"), rtf);
}

void TestRtfWriter::leavesOutImages()
{
    QTextDocument document;
    document.setDefaultFont(arial12());
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::white);
    document.addResource(QTextDocument::ImageResource, QUrl(QStringLiteral("mem:dot")), image);
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("a"));
    QTextImageFormat dot;
    dot.setName(QStringLiteral("mem:dot"));
    cursor.insertImage(dot);
    cursor.insertText(QStringLiteral("b"));

    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY2(bodyOf(rtf).startsWith("\\pard\\plain\\f0\\fs24 ab\\par\n"), rtf);
}

// Found by fuzzing: a pasted size of 2^47 pt overflowed the rounding to int.
void TestRtfWriter::clampsAbsurdFontSizes_data()
{
    QTest::addColumn<double>("points");
    QTest::addColumn<QByteArray>("control");
    QTest::addRow("2^47 pt") << 140737488355328.0 << QByteArray("\\fs3276 ");
    QTest::addRow("2^30 pt") << 1073741824.0 << QByteArray("\\fs3276 ");
    QTest::addRow("1638 pt, the largest") << 1638.0 << QByteArray("\\fs3276 ");
    QTest::addRow("0.1 pt, the smallest") << 0.1 << QByteArray("\\fs1 ");
}

void TestRtfWriter::clampsAbsurdFontSizes()
{
    QFETCH(double, points);
    QFETCH(QByteArray, control);
    QTextDocument document;
    document.setDefaultFont(arial12());
    QTextCursor cursor(&document);
    QTextCharFormat huge;
    QFont font = arial12();
    font.setPointSizeF(points);
    huge.setFont(font);
    cursor.insertText(QStringLiteral("x"), huge);
    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY2(rtf.contains(control), rtf);
}

// What a user pastes from a browser: tables, lists, spans with their own
// font, size and colour. Every block becomes a paragraph, a table's cells
// table cells; runs keep their looks.
void TestRtfWriter::writesPastedHtml()
{
    QTextDocument document;
    document.setDefaultFont(arial12());
    document.setHtml(QStringLiteral(
        "<p>Intro <b>bold</b> <span style=\"color:#00ff00; font-family:'Courier New'; font-size:20pt\">green</span></p>"
        "<ul><li>one</li><li>two</li></ul>"
        "<table><tr><td>a{</td><td>b}</td></tr></table>"
        "<p align=\"center\"><i>centred</i> <u>under</u> <s>gone</s> x<sup>2</sup></p>"));
    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY(isAscii(rtf));
    QVERIFY(bracesBalance(rtf));
    QCOMPARE(bodyOf(rtf).count("\\pard"), document.blockCount());
    QVERIFY2(rtf.contains("{\\f1\\fnil\\fcharset0 Courier New;}"), rtf);
    QVERIFY2(rtf.contains("\\red0\\green255\\blue0;"), rtf);
    QVERIFY2(rtf.contains("{\\b bold}"), rtf);
    QVERIFY2(rtf.contains("{\\f1\\fs40\\cf1 green}"), rtf);
    QVERIFY2(rtf.contains("a\\{\\cell"), rtf);
    QVERIFY2(rtf.contains("b\\}\\cell"), rtf);
    QCOMPARE(rtf.count("\\trowd"), 1);
    QCOMPARE(rtf.count("\\row\n"), 1);
    QVERIFY2(rtf.contains("\\pard\\qc\\plain\\f0\\fs24 {\\i centred} {\\ul under} {\\strike gone} x{\\super 2}\\par"),
             rtf);
}

// Any sequence of UTF-16 code units, well-formed or not, must give ASCII
// with balanced groups and one paragraph per block.
void TestRtfWriter::staysAsciiAndBalancedOnAnyText()
{
    QRandomGenerator random(20261215);
    for (int round = 0; round < 200; ++round) {
        QString text;
        const int length = random.bounded(200);
        for (int i = 0; i < length; ++i) {
            switch (random.bounded(4)) {
            case 0:
                text += QChar(char16_t(random.bounded(0x80)));
                break;
            case 1:
                text += QChar(char16_t(random.bounded(0x10000)));
                break;
            case 2:
                text += QChar(char16_t(0xD800 + random.bounded(0x800)));
                break;
            default:
                text += QLatin1String("\\{}\n\t;");
                break;
            }
        }
        QTextDocument document;
        document.setPlainText(text);
        const QByteArray rtf = RtfWriter::write(document);
        QVERIFY2(isAscii(rtf), qPrintable(QStringLiteral("round %1").arg(round)));
        QVERIFY2(bracesBalance(rtf), qPrintable(QStringLiteral("round %1").arg(round)));
        QCOMPARE(bodyOf(rtf).count("\\pard"), document.blockCount());
    }
}

// The report's lines with the firewall rules: the paragraphs around the
// table stay paragraphs, each row of cells becomes one table row with a
// border and a right edge per column, the heading row repeats on each page
// and comes out bold, and the line after the table follows it directly.
void TestRtfWriter::reportRulesAsTableRows()
{
    QTextDocument document;
    document.setDefaultFont(arial12());
    const QChar cell(ReportText::kCellSeparator);
    ReportDocument::fill(document,
                         {QStringLiteral("Results:"), ReportText::rulesHeading(), ReportText::ruleHeading().join(cell),
                          QStringList{QStringLiteral("TCP 443"), QStringLiteral("vpn.test (198.18.0.10)"),
                                      QStringLiteral("blocked on the way (timeout)"), QStringLiteral("the portal")}
                              .join(cell),
                          QStringLiteral("UDP 123") + cell + QStringLiteral("198.18.0.12"), ReportText::separator(),
                          QStringLiteral("after {it}")});
    QVERIFY(!document.isUndoAvailable());
    const QByteArray rtf = RtfWriter::write(document);
    QVERIFY(isAscii(rtf));
    QVERIFY(bracesBalance(rtf));
    QCOMPARE(rtf.count("\\trowd"), 3);
    QCOMPARE(rtf.count("\\trhdr"), 1);
    QCOMPARE(rtf.count("\\row\n"), 3);
    QCOMPARE(rtf.count("\\cell\n"), 12);   // a short row is filled up with empty cells
    QCOMPARE(rtf.count("\\cellx9638"), 3); // the last column ends at the text's right edge
    QVERIFY2(rtf.contains("Firewall rules:\\par\n\\trowd"), rtf);
    QVERIFY2(rtf.contains("\\pard\\intbl\\plain\\f0\\fs24 {\\b Allow outgoing}\\cell"), rtf);
    QVERIFY2(rtf.contains("\\pard\\intbl\\plain\\f0\\fs24 vpn.test (198.18.0.10)\\cell"), rtf);
    QVERIFY2(rtf.contains("\\row\n\\pard\\plain\\f0\\fs24 " + QByteArray(76, '-') + "\\par\n"), rtf);
    QVERIFY2(rtf.contains("after \\{it\\}\\par\n}"), rtf);
    QVERIFY(!rtf.contains("\\tab"));
}

QTEST_MAIN(TestRtfWriter)
#include "tst_rtfwriter.moc"
