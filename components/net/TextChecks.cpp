/*
 * Stateless character tests for protocol tokens and request lines, and an escape that makes
 * control characters visible in text.
 */
#include "TextChecks.h"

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

// Refuses the space too, and whatever lies beyond Latin-1; empty text passes.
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
    QString result;
    for (const QChar c : text) {
        // At least two hex digits, zero-padded: a control character with code 10 becomes \x0a.
        if (isControl(c.unicode()))
            result += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            result += c;
    }
    return result;
}

} // namespace TextChecks
