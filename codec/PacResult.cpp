#include "codec/PacResult.h"

#include <QStringList>

namespace PacResult {

namespace {

bool readHostPort(const QString &text, QString *host, int *port)
{
    // host:port, or [IPv6]:port
    qsizetype colon = -1;
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0 || close + 1 >= text.size() || text.at(close + 1) != u':')
            return false;
        *host = text.mid(1, close - 1);
        colon = close + 1;
    } else {
        colon = text.lastIndexOf(u':');
        if (colon <= 0 || text.indexOf(u':') != colon)
            return false;
        *host = text.left(colon);
    }
    const QString digits = text.mid(colon + 1);
    if (digits.isEmpty() || digits.size() > 5)
        return false;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return false;
    }
    *port = digits.toInt();
    if (*port < 1 || *port > 65535 || host->isEmpty())
        return false;
    for (const QChar c : *host) {
        // A host name or address: nothing that could end up in a request
        // line as something else.
        if (!(c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' || c == u':') || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

QString Entry::text() const
{
    if (kind == Kind::Direct)
        return QStringLiteral("DIRECT");
    const QString address = host.contains(u':') ? u'[' + host + u']' : host;
    return keyword + u' ' + address + u':' + QString::number(port);
}

Parsed parse(const QString &answer)
{
    Parsed out;
    if (answer.size() > kMaxAnswerChars) {
        out.error = QStringLiteral("the answer is longer than %1 characters").arg(kMaxAnswerChars);
        return out;
    }
    const QStringList parts = answer.split(u';');
    for (const QString &raw : parts) {
        const QString part = raw.simplified();
        if (part.isEmpty())
            continue;
        const qsizetype blank = part.indexOf(u' ');
        const QString keyword = (blank < 0 ? part : part.left(blank)).toUpper();
        const QString rest = blank < 0 ? QString() : part.mid(blank + 1);
        Entry e;
        e.keyword = keyword;
        if (keyword == QLatin1String("DIRECT")) {
            if (!rest.isEmpty()) {
                out.error = QStringLiteral("\"%1\" is not an entry").arg(part.left(80));
                return out;
            }
            e.kind = Entry::Kind::Direct;
        } else if (keyword == QLatin1String("PROXY") || keyword == QLatin1String("HTTP")
                   || keyword == QLatin1String("HTTPS") || keyword == QLatin1String("SOCKS")
                   || keyword == QLatin1String("SOCKS4") || keyword == QLatin1String("SOCKS5")) {
            if (!readHostPort(rest, &e.host, &e.port)) {
                out.error = QStringLiteral("\"%1\" names no host:port").arg(part.left(80));
                return out;
            }
            e.kind = keyword == QLatin1String("HTTPS")            ? Entry::Kind::Https
                     : keyword.startsWith(QLatin1String("SOCKS")) ? Entry::Kind::Socks
                                                                  : Entry::Kind::Proxy;
        } else {
            out.error = QStringLiteral("\"%1\" is not an entry").arg(part.left(80));
            return out;
        }
        out.entries.append(e);
    }
    if (out.entries.isEmpty())
        out.entries.append(Entry{Entry::Kind::Direct, QStringLiteral("DIRECT"), QString(), 0});
    return out;
}

} // namespace PacResult
