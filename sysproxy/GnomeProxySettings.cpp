#include "sysproxy/GnomeProxySettings.h"

#include <QHostAddress>
#include <QList>
#include <QRegularExpression>

namespace {

// A GVariant string literal: 'text' or "text", with backslash escapes.
QString unquote(const QString &value)
{
    if (value.size() < 2
        || !((value.startsWith(u'\'') && value.endsWith(u'\'')) || (value.startsWith(u'"') && value.endsWith(u'"'))))
        return value;
    QString out;
    const QString inner = value.mid(1, value.size() - 2);
    for (qsizetype i = 0; i < inner.size(); ++i) {
        if (inner.at(i) == u'\\' && i + 1 < inner.size())
            ++i;
        out += inner.at(i);
    }
    return out;
}

// ['a', 'b'] (or @as [] when empty).
QStringList stringArray(QString value)
{
    if (value.startsWith(QLatin1String("@as ")))
        value = value.mid(4);
    if (!value.startsWith(u'[') || !value.endsWith(u']'))
        return {};
    const QString inner = value.mid(1, value.size() - 2);
    QStringList out;
    QString current;
    QChar quote;
    bool escaped = false;
    for (const QChar c : inner) {
        if (!quote.isNull()) {
            current += c;
            if (escaped)
                escaped = false;
            else if (c == u'\\')
                escaped = true;
            else if (c == quote)
                quote = QChar();
            continue;
        }
        if (c == u'\'' || c == u'"') {
            quote = c;
            current += c;
        } else if (c == u',') {
            out << unquote(current.trimmed());
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.trimmed().isEmpty())
        out << unquote(current.trimmed());
    return out;
}

int port(const QString &value)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    return ok && n > 0 && n <= 65535 ? n : 0;
}

} // namespace

GnomeProxySettings GnomeProxySettings::parse(const QByteArray &listing)
{
    GnomeProxySettings s;
    for (const QByteArray &raw : listing.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype first = line.indexOf(u' ');
        const qsizetype second = first < 0 ? -1 : line.indexOf(u' ', first + 1);
        if (second < 0)
            continue;
        const QString schema = line.left(first);
        const QString key = line.mid(first + 1, second - first - 1);
        const QString value = line.mid(second + 1).trimmed();
        if (schema == QLatin1String("org.gnome.system.proxy")) {
            if (key == QLatin1String("mode"))
                s.mode = unquote(value);
            else if (key == QLatin1String("autoconfig-url"))
                s.autoconfigUrl = unquote(value);
            else if (key == QLatin1String("ignore-hosts"))
                s.ignoreHosts = stringArray(value);
            else if (key == QLatin1String("use-same-proxy"))
                s.useSameProxy = value == QLatin1String("true");
        } else if (key == QLatin1String("host") || key == QLatin1String("port")) {
            QString *host = nullptr;
            int *number = nullptr;
            if (schema == QLatin1String("org.gnome.system.proxy.http")) {
                host = &s.httpHost;
                number = &s.httpPort;
            } else if (schema == QLatin1String("org.gnome.system.proxy.https")) {
                host = &s.httpsHost;
                number = &s.httpsPort;
            } else if (schema == QLatin1String("org.gnome.system.proxy.socks")) {
                host = &s.socksHost;
                number = &s.socksPort;
            }
            if (host && key == QLatin1String("host"))
                *host = unquote(value);
            else if (number)
                *number = port(value);
        }
    }
    return s;
}

bool GnomeProxySettings::httpsProxy(QString *host, int *portOut) const
{
    if (!httpsHost.isEmpty() && httpsPort > 0) {
        *host = httpsHost;
        *portOut = httpsPort;
        return true;
    }
    if (useSameProxy && !httpHost.isEmpty() && httpPort > 0) {
        *host = httpHost;
        *portOut = httpPort;
        return true;
    }
    return false;
}

bool GnomeProxySettings::ignores(const QString &hostIn) const
{
    const QString host = hostIn.toLower();
    const QHostAddress address(host);
    for (QString pattern : ignoreHosts) {
        pattern = pattern.trimmed().toLower();
        if (pattern.isEmpty())
            continue;
        if (pattern.contains(u'/')) {
            const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(pattern);
            if (!address.isNull() && subnet.second >= 0 && address.isInSubnet(subnet))
                return true;
            continue;
        }
        if (pattern.startsWith(QLatin1String("*.")))
            pattern = pattern.mid(1);
        if (pattern.startsWith(u'.')) {
            if (host.endsWith(pattern) || host == pattern.mid(1))
                return true;
            continue;
        }
        if (pattern.contains(u'*')) {
            const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(
                pattern, QRegularExpression::UnanchoredWildcardConversion));
            if (QRegularExpression(QRegularExpression::anchoredPattern(re.pattern())).match(host).hasMatch())
                return true;
            continue;
        }
        if (host == pattern)
            return true;
    }
    return false;
}
