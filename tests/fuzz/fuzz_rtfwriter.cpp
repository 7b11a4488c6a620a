// The RTF writer over any text and character formatting a report can hold
// (the report carries names, addresses and phrases that came from peers).
// Input: a script that builds a QTextDocument through a QTextCursor. Output
// promise: plain ASCII, balanced groups, only control words this writer
// means to write, and every \uN followed by its one-character fallback.
#include "rtf/RtfWriter.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

namespace {

const std::set<std::string> kKnownWords = {
    "rtf", "ansi",      "ansicpg", "deff",      "fonttbl",    "f",   "fnil", "fcharset", "colortbl",
    "red", "green",     "blue",    "generator", "viewkind",   "uc",  "pard", "ql",       "qc",
    "qr",  "qj",        "plain",   "fs",        "b",          "i",   "ul",   "ulnone",   "strike",
    "cf",  "highlight", "super",   "sub",       "nosupersub", "par", "tab",  "line",     "u",
};

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}
bool isHex(char c)
{
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void fail(const QByteArray &rtf, qsizetype at, const char *why)
{
    std::fprintf(stderr, "RTF not well-formed at byte %lld: %s\n%s\n", static_cast<long long>(at), why,
                 rtf.constData());
    std::abort();
}

// A reader's view of the output (RTF 1.9.1 "Conventions of an RTF Reader").
void checkWellFormed(const QByteArray &rtf)
{
    if (!rtf.startsWith("{\\rtf1"))
        fail(rtf, 0, "does not start with {\\rtf1");
    int depth = 0;
    for (qsizetype i = 0; i < rtf.size();) {
        const char c = rtf[i];
        if (static_cast<unsigned char>(c) >= 0x80)
            fail(rtf, i, "byte outside ASCII");
        if (c == '\0' || c == '\r')
            fail(rtf, i, "NUL or CR in the output");
        if (c == '{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '}') {
            if (--depth < 0)
                fail(rtf, i, "closing brace without a group");
            if (depth == 0) {
                if (rtf.sliced(i + 1) != "\n")
                    fail(rtf, i, "text after the document group");
                return;
            }
            ++i;
            continue;
        }
        if (depth == 0)
            fail(rtf, i, "text outside the document group");
        if (c != '\\') {
            ++i;
            continue;
        }
        if (i + 1 >= rtf.size())
            fail(rtf, i, "backslash at the end");
        const char next = rtf[i + 1];
        if (next == '\\' || next == '{' || next == '}' || next == '*') {
            i += 2;
            continue;
        }
        if (next == '\'') {
            if (i + 3 >= rtf.size() || !isHex(rtf[i + 2]) || !isHex(rtf[i + 3]))
                fail(rtf, i, "\\' without two hex digits");
            i += 4;
            continue;
        }
        if (!isLetter(next))
            fail(rtf, i, "unknown control symbol");
        qsizetype j = i + 1;
        while (j < rtf.size() && isLetter(rtf[j]))
            ++j;
        const std::string word(rtf.constData() + i + 1, size_t(j - i - 1));
        if (!kKnownWords.count(word))
            fail(rtf, i, "unknown control word");
        const qsizetype numberStart = j;
        if (j < rtf.size() && rtf[j] == '-')
            ++j;
        while (j < rtf.size() && isDigit(rtf[j]))
            ++j;
        const QByteArray number = rtf.sliced(numberStart, j - numberStart);
        if (number == "-")
            fail(rtf, i, "minus sign without digits");
        if (number.size() > 11)
            fail(rtf, i, "parameter too long for a signed 32-bit number");
        if (j < rtf.size() && rtf[j] == ' ')
            ++j; // the delimiter belongs to the control word
        if (word == "u") {
            bool ok = false;
            const int value = number.toInt(&ok);
            if (!ok || value < -32768 || value > 32767)
                fail(rtf, i, "\\u without a signed 16-bit value");
            // \uc1 is in force: exactly one fallback character follows.
            if (j >= rtf.size() || rtf[j] != '?')
                fail(rtf, i, "\\uN without its fallback");
            ++j;
        }
        i = j;
    }
    if (depth != 0)
        fail(rtf, rtf.size(), "unclosed group");
}

QString textFrom(fuzzing::InputSteer &in, unsigned length)
{
    // Mostly printable ASCII, with escapes, controls, non-Latin text and
    // stray or paired surrogates mixed in by the high bits.
    QString text;
    for (unsigned k = 0; k < length && in.size() > 0; ++k) {
        const unsigned b = in.byte();
        switch (b >> 5) {
        case 0:
            text += QChar(char16_t((b & 0x1f) | (in.byte() << 8))); // any UTF-16 code unit
            break;
        case 1:
            text += QChar(char16_t(QByteArrayView("\\{}\t;?\x01\x7f \r\n").at((b & 0x1f) % 12)));
            break;
        case 2:
            text += QChar(char16_t(0xD800 | (in.byte() << 2))); // high surrogate
            if (b & 1)
                text += QChar(char16_t(0xDC00 | in.byte())); // and a low one
            break;
        case 3:
            text += QChar(char16_t(b & 1 ? 0x2028 : 0x2029));
            break;
        default:
            text += QChar(char16_t(0x20 + (b % 95)));
            break;
        }
    }
    return text;
}

// Point sizes go up to 2^47: the writer clamps them before rounding (a size
// of 2^30 pt and more once overflowed int; the input is in the seeds).
// VCFZ_RTF_HUGE_SIZES is kept for old command lines and changes nothing.
unsigned g_maxSizeShift = 48;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (const char *huge = getenv("VCFZ_RTF_HUGE_SIZES"); huge && *huge == '1')
        g_maxSizeShift = 48;
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer in(data, size);
    QTextDocument document;
    QTextCursor cursor(&document);
    QTextCharFormat format;
    static const char *const kFamilies[] = {"Arial", "Courier New", "DejaVu Sans", "", "arial"};

    for (int step = 0; step < 64 && in.size() > 0; ++step) {
        const unsigned op = in.byte();
        const unsigned arg = in.byte();
        switch (op % 14) {
        case 0:
        case 1:
        case 2:
            cursor.insertText(textFrom(in, arg % 64 + 1), format);
            break;
        case 3:
            format.setFontWeight(arg & 1 ? QFont::Bold : QFont::Normal);
            format.setFontItalic(arg & 2);
            format.setFontUnderline(arg & 4);
            format.setFontStrikeOut(arg & 8);
            break;
        case 4:
            format.setFontFamilies({QString::fromLatin1(kFamilies[arg % 5])});
            break;
        case 5:
            format.setFontFamilies({textFrom(in, arg % 16)}); // ";", braces and all
            break;
        case 6:
            // Real sizes and absurd ones: a peer's text never sets them, but
            // the writer must not depend on that.
            if (arg & 0x80)
                format.setFontPointSize(qreal(arg & 0x7f) / 8 + 0.01);
            else if (arg & 0x40)
                format.setFontPointSize(qreal(1ULL << (arg % 48 % g_maxSizeShift)));
            else
                format.setFontPointSize(qreal(arg) / 2 + 1);
            break;
        case 7:
            format.setProperty(QTextFormat::FontPixelSize, int(arg) - 8);
            format.clearProperty(QTextFormat::FontPointSize);
            break;
        case 8:
            format.setForeground(QColor::fromRgb(arg * 0x010203u & 0xffffffu));
            break;
        case 9:
            if (arg & 1)
                format.setBackground(QColor::fromRgb(arg * 0x030201u & 0xffffffu));
            else
                format.clearBackground();
            break;
        case 10:
            format.setVerticalAlignment(QTextCharFormat::VerticalAlignment(arg % 7));
            break;
        case 11: {
            QTextBlockFormat block;
            static const Qt::Alignment kAlign[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter, Qt::AlignJustify,
                                                   Qt::AlignAbsolute | Qt::AlignRight};
            block.setAlignment(kAlign[arg % 5]);
            cursor.insertBlock(block, format);
            break;
        }
        case 12:
            if (arg & 1) {
                QTextImageFormat image;
                image.setName(QStringLiteral("logo.png"));
                cursor.insertImage(image);
            } else {
                format = QTextCharFormat();
            }
            break;
        case 13: {
            QFont font(QString::fromLatin1(kFamilies[arg % 5]));
            if (arg & 0x40)
                font.setPixelSize(int(arg % 40) + 1);
            else
                font.setPointSizeF(qreal(arg % 40) / 2 + 1);
            font.setBold(arg & 0x80);
            document.setDefaultFont(font);
            break;
        }
        }
    }

    const QByteArray rtf = RtfWriter::write(document);
    checkWellFormed(rtf);
    // Pure: the same document gives the same bytes.
    VCFZ_CHECK(RtfWriter::write(document) == rtf);
    return 0;
}
