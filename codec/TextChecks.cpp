#include "codec/TextChecks.h"

#include <QByteArrayView>

namespace TextChecks {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool hasControlCharacters(QStringView text)
{
    for (QChar c : text) {
        if (isControl(c.unicode()))
            return true;
    }
    return false;
}

bool fitsRequestLine(QStringView text)
{
    for (QChar c : text) {
        if (isControl(c.unicode()) || c.unicode() == u' ' || c.unicode() > 0xff)
            return false;
    }
    return true;
}

QString printable(QStringView text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QString result;
    result.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // C0 (TAB aside), DEL and C1: bytes 0x80-0x9F of a peer decode to C1
        // controls, which terminals act on as escape sequences.
        if ((isControl(u) && u != u'\t') || (u >= 0x80 && u <= 0x9F)) {
            result += QLatin1String("\\x");
            result += QLatin1Char(kHex[u >> 4]);
            result += QLatin1Char(kHex[u & 0xF]);
        } else {
            result += c;
        }
    }
    return result;
}

} // namespace TextChecks
