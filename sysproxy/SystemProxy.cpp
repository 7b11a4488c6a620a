#include "sysproxy/SystemProxy.h"

#include "checkup/ProbeWaits.h"
#include "codec/PacResult.h"
#include "codec/ResolvConf.h"
#include "codec/WpadCandidates.h"
#include "sysproxy/GnomeProxySettings.h"
#include "sysproxy/PacSource.h"

#include <QFile>
#include <QHash>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QUrl>

#ifdef VPNCHECKUP_HAVE_PAC_ENGINE
#include "sysproxy/PacScript.h"
#endif

namespace {

QString urlFor(const QString &server, int port)
{
    return QStringLiteral("https://%1:%2/").arg(server).arg(port);
}

SystemProxy::Found failed(int port, const QString &source, const QString &error)
{
    SystemProxy::Found f;
    f.kind = SystemProxy::Found::Kind::Failed;
    f.port = port;
    f.source = source;
    f.error = error;
    return f;
}

// Unused where no PAC can run (a Windows build without Qt Qml).
[[maybe_unused]] bool accepts(const QString &host, int port)
{
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(host, quint16(port));
    const bool up = socket.waitForConnected(ProbeWaits::kProxyConnectMs);
    socket.abort();
    return up;
}

// The environment's PAC URL, libproxy's "pac+http://…" convention.
QString environmentPacUrl()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY"}) {
        const QString value = qEnvironmentVariable(name);
        if (value.startsWith(QLatin1String("pac+"), Qt::CaseInsensitive))
            return value.mid(4);
    }
    return {};
}

bool environmentNamesProxy()
{
    for (const char *name : {"https_proxy", "HTTPS_PROXY", "http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (!qEnvironmentVariableIsEmpty(name))
            return true;
    }
    return false;
}

// GNOME's proxy settings as the desktop's own tool prints them; empty
// settings where there is no gsettings or no such schema.
[[maybe_unused]] GnomeProxySettings readGnomeSettings()
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty())
        return {};
    QProcess process;
    process.start(gsettings, {QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    if (!process.waitForFinished(ProbeWaits::kPacEvaluationMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return GnomeProxySettings::parse(process.readAllStandardOutput().left(64 * 1024));
}

} // namespace

QList<SystemProxy::Found> SystemProxy::fromPac(const QByteArray &script, const QString &source, const QString &server,
                                               const QList<int> &ports)
{
    QList<Found> out;
#ifdef VPNCHECKUP_HAVE_PAC_ENGINE
    PacScript engine;
    if (!engine.load(script)) {
        for (const int port : ports)
            out << failed(port, source, engine.error());
        return out;
    }
    QString endless;
    QHash<QString, bool> reachable; // each proxy is tried once per look-up
    for (const int port : ports) {
        // A script that ran into its bound once is not run again for the
        // next port: it would only wait out the bound again.
        if (!endless.isEmpty()) {
            out << failed(port, source, endless);
            continue;
        }
        const PacScript::Outcome outcome = engine.findProxy(urlFor(server, port), server);
        if (!outcome.ok) {
            out << failed(port, source, outcome.error);
            if (outcome.interrupted)
                endless = outcome.error;
            continue;
        }
        const PacResult::Parsed parsed = PacResult::parse(outcome.answer);
        if (!parsed.ok()) {
            out << failed(port, source,
                          QStringLiteral("FindProxyForURL answered what is no PAC answer: ") + parsed.error);
            continue;
        }
        Found f;
        f.port = port;
        f.source = source;
        QStringList texts;
        for (const PacResult::Entry &e : parsed.entries)
            texts << e.text();
        f.answer = texts.join(QStringLiteral("; "));
        // The first entry a client can use, in order; a proxy that does not
        // accept a connection is passed over, as a client fails over.
        const PacResult::Entry *firstProxy = nullptr;
        bool decided = false;
        for (const PacResult::Entry &e : parsed.entries) {
            if (e.kind == PacResult::Entry::Kind::Direct) {
                f.kind = Found::Kind::Direct;
                decided = true;
                break;
            }
            if (e.kind != PacResult::Entry::Kind::Proxy) {
                f.kind = Found::Kind::NotProbed;
                f.notProbed = e.text();
                decided = true;
                break;
            }
            if (!firstProxy)
                firstProxy = &e;
            const QString key = e.host + u':' + QString::number(e.port);
            if (!reachable.contains(key))
                reachable.insert(key, accepts(e.host, e.port));
            if (reachable.value(key)) {
                f.kind = Found::Kind::Proxy;
                f.proxyHost = e.host;
                f.proxyPort = e.port;
                decided = true;
                break;
            }
        }
        if (!decided && firstProxy) {
            // None accepts: probe the first, whose line then says why.
            f.kind = Found::Kind::Proxy;
            f.proxyHost = firstProxy->host;
            f.proxyPort = firstProxy->port;
        }
        out << f;
    }
#else
    Q_UNUSED(script);
    Q_UNUSED(server);
    for (const int port : ports)
        out << failed(port, source, QStringLiteral("this build runs no proxy auto-config script"));
#endif
    return out;
}

QList<SystemProxy::Found> SystemProxy::find(const QString &server, const QList<int> &ports)
{
    if (!pacLocation.isEmpty()) {
        const QString source = PacSource::isUrl(pacLocation) ? QStringLiteral("automatic configuration URL")
                                                             : QStringLiteral("PAC file");
        const PacSource::Fetched pac = PacSource::fetch(pacLocation);
        if (!pac.ok) {
            QList<Found> out;
            for (const int port : ports)
                out << failed(port, source, pac.error);
            return out;
        }
        return fromPac(pac.script, source, server, ports);
    }

    const QString environmentPac = environmentPacUrl();
    if (!environmentPac.isEmpty()) {
        SystemProxy explicitPac;
        explicitPac.pacLocation = environmentPac;
        return explicitPac.find(server, ports);
    }

    QList<Found> out;
    bool anyProxy = false;
    for (const int port : ports) {
        Found f;
        f.port = port;
        const QList<QNetworkProxy> proxies = QNetworkProxyFactory::systemProxyForQuery(
            QNetworkProxyQuery(QUrl(urlFor(server, port))));
        QStringList texts;
        for (const QNetworkProxy &p : proxies) {
            switch (p.type()) {
            case QNetworkProxy::HttpProxy:
            case QNetworkProxy::HttpCachingProxy:
                texts << QStringLiteral("PROXY %1:%2").arg(p.hostName()).arg(p.port());
                break;
            case QNetworkProxy::Socks5Proxy:
                texts << QStringLiteral("SOCKS5 %1:%2").arg(p.hostName()).arg(p.port());
                break;
            default:
                texts << QStringLiteral("DIRECT");
                break;
            }
        }
        f.answer = texts.join(QStringLiteral("; "));
        const QNetworkProxy first = proxies.value(0, QNetworkProxy(QNetworkProxy::NoProxy));
        if (first.type() == QNetworkProxy::HttpProxy || first.type() == QNetworkProxy::HttpCachingProxy) {
            f.kind = Found::Kind::Proxy;
            f.proxyHost = first.hostName();
            f.proxyPort = first.port();
            anyProxy = true;
        } else if (first.type() == QNetworkProxy::Socks5Proxy) {
            f.kind = Found::Kind::NotProbed;
            f.notProbed = texts.value(0);
            anyProxy = true;
        }
        if (f.kind != Found::Kind::Direct || environmentNamesProxy())
            f.source = environmentNamesProxy() ? QStringLiteral("environment") : QStringLiteral("settings");
        out << f;
    }
#ifdef Q_OS_WIN
    // WinHTTP has already asked the auto-config URL and WPAD.
    Q_UNUSED(anyProxy);
    return out;
#else
    if (anyProxy || environmentNamesProxy())
        return out;
    const GnomeProxySettings desktop = gnome ? readGnomeSettings() : GnomeProxySettings{};
    if (desktop.mode == QLatin1String("manual")) {
        QString host;
        int proxyPort = 0;
        const bool ignored = desktop.ignores(server);
        const bool http = desktop.httpsProxy(&host, &proxyPort);
        for (Found &f : out) {
            f.source = QStringLiteral("settings");
            if (ignored) {
                f.answer = QStringLiteral("DIRECT (on the ignore list)");
            } else if (http) {
                f.kind = Found::Kind::Proxy;
                f.proxyHost = host;
                f.proxyPort = proxyPort;
                f.answer = QStringLiteral("PROXY %1:%2").arg(host).arg(proxyPort);
            } else if (!desktop.socksHost.isEmpty() && desktop.socksPort > 0) {
                f.kind = Found::Kind::NotProbed;
                f.notProbed = QStringLiteral("SOCKS5 %1:%2").arg(desktop.socksHost).arg(desktop.socksPort);
                f.answer = f.notProbed;
            } else {
                f.answer = QStringLiteral("DIRECT (no proxy set)");
            }
        }
        return out;
    }
    if (desktop.mode == QLatin1String("auto") && !desktop.autoconfigUrl.isEmpty()) {
        SystemProxy configured;
        configured.pacLocation = desktop.autoconfigUrl;
        QList<Found> found = configured.find(server, ports);
        for (Found &f : found)
            f.source = QStringLiteral("automatic configuration URL");
        return found;
    }
    // "auto" without a URL is WPAD, as it is without any setting.
    if (!wpad)
        return out;
    QFile resolvConf(resolvConfPath);
    const QByteArray conf = resolvConf.open(QIODevice::ReadOnly) ? resolvConf.read(ResolvConf::kMaxBytes)
                                                                 : QByteArray();
    for (const QString &url : WpadCandidates::urls(ResolvConf::parse(conf).searchDomains)) {
        const PacSource::Fetched pac = PacSource::fetch(url);
        if (pac.ok)
            return fromPac(pac.script, QStringLiteral("WPAD"), server, ports);
        // No WPAD server is the usual case, not a fault.
    }
    return out;
#endif
}

QList<SystemProxy::Line> SystemProxy::lines(const QString &server, const QList<Found> &found)
{
    bool same = true;
    for (const Found &f : found)
        same = same && f.sameAnswer(found.first());
    QList<Line> out;
    for (const Found &f : found) {
        const QString name = same ? server : QStringLiteral("%1:%2").arg(server).arg(f.port);
        const QString from = f.source.isEmpty() ? QString() : QStringLiteral(" (") + f.source + u')';
        Line line;
        line.why.kind = QStringLiteral("notice");
        line.why.target = server;
        line.why.port = same ? 0 : f.port;
        line.why.reason = QStringLiteral("notice");
        switch (f.kind) {
        case Found::Kind::Direct:
            line.text = QStringLiteral("This computer connects to %1 directly").arg(name);
            line.why.detail = f.source.isEmpty() ? QStringLiteral("no proxy found")
                                                 : f.source + QStringLiteral(" says ") + f.answer;
            break;
        case Found::Kind::Proxy:
            line.text = QStringLiteral("Proxy of this computer for %1: %2:%3").arg(name, f.proxyHost).arg(f.proxyPort)
                        + from;
            line.why.detail = f.source + QStringLiteral(" says ") + f.answer;
            break;
        case Found::Kind::NotProbed:
            line.text = QStringLiteral("Proxy of this computer for %1: %2").arg(name, f.notProbed) + from
                        + QStringLiteral(", not probed");
            line.why.detail = f.notProbed
                              + QStringLiteral(" is not an HTTP proxy; this program probes only HTTP "
                                               "proxies (")
                              + f.answer + u')';
            break;
        case Found::Kind::Failed:
            line.failed = true;
            line.text = QStringLiteral("Proxy of this computer for %1 not found").arg(name) + from;
            line.why.reason = QStringLiteral("pac-failed");
            line.why.detail = f.error;
            break;
        }
        out << line;
        if (same)
            break;
    }
    return out;
}

bool SystemProxy::chosenProxy(const QList<Found> &found, QString *host, QString *port)
{
    for (const Found &f : found) {
        if (f.kind == Found::Kind::Proxy) {
            *host = f.proxyHost;
            *port = QString::number(f.proxyPort);
            return true;
        }
    }
    return false;
}
