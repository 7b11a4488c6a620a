#include "sysproxy/SystemProxy.h"

#include "codec/PacResult.h"
#include "codec/ResolvConf.h"
#include "codec/UrlText.h"
#include "common/ProbeWaits.h"
#include "sysproxy/GnomeProxySettings.h"
#include "sysproxy/PacRunner.h"
#include "sysproxy/PacSource.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHash>
#include <QNetworkProxyFactory>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <vector>

#ifdef Q_OS_WIN
#include "sysproxy/WinHttpProxy.h"
#else
#include "codec/WpadCandidates.h"
#endif

namespace {

// At most this many proxies of one PAC answer are tried; an answer of 4096
// characters can name hundreds.
constexpr int kMaxProxiesTried = 32;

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
    f.error = UrlText::withoutUserInfo(error);
    return f;
}

QString proxyKey(const QString &host, int port)
{
    return host + u':' + QString::number(port);
}

// Which of these proxies accept a connection, all tried at once, each for
// at most ProbeWaits::kProxyConnectMs within the budget. Returns once
// `decided` says the answer is known or every try has ended.
template <typename Decided>
QHash<QString, bool> tryProxies(const QList<QPair<QString, int>> &proxies, const DiscoveryBudget &budget,
                                Decided decided)
{
    QHash<QString, bool> up;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    const auto check = [&] {
        if (int(up.size()) == int(sockets.size()) || decided(up) || budget.spent()
            || clock.elapsed() >= ProbeWaits::kProxyConnectMs)
            loop.quit();
    };
    for (const auto &[host, port] : proxies) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        const QString key = proxyKey(host, port);
        QObject::connect(socket.get(), &QTcpSocket::connected, &loop, [&up, key, &check] {
            up.insert(key, true);
            check();
        });
        QObject::connect(socket.get(), &QTcpSocket::errorOccurred, &loop, [&up, key, &check] {
            if (!up.contains(key))
                up.insert(key, false);
            check();
        });
        socket->connectToHost(host, quint16(port));
        sockets.push_back(std::move(socket));
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(DiscoveryBudget::kPollMs);
    if (!(int(up.size()) == int(sockets.size()) || decided(up)))
        loop.exec();
    for (auto &socket : sockets) {
        QObject::disconnect(socket.get(), nullptr, &loop, nullptr);
        socket->abort();
    }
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
[[maybe_unused]] GnomeProxySettings readGnomeSettings(const DiscoveryBudget &budget)
{
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    if (gsettings.isEmpty() || budget.spent())
        return {};
    QProcess process;
    process.start(gsettings, {QStringLiteral("list-recursively"), QStringLiteral("org.gnome.system.proxy")});
    if (!process.waitForFinished(budget.waitMs(ProbeWaits::kDesktopSettingsMs))) {
        process.kill();
        process.waitForFinished(ProbeWaits::kChildReapMs);
        return {};
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    return GnomeProxySettings::parse(process.readAllStandardOutput().left(64 * 1024));
}

} // namespace

QList<SystemProxy::Found> SystemProxy::fromPac(const QByteArray &script, const QString &source, bool networkNamed,
                                               const QString &server, const QList<int> &ports,
                                               const DiscoveryBudget &budget)
{
    QList<Found> out;
    PacRunner runner(pacHelper);
    if (!runner.load(script, budget)) {
        for (const int port : ports) {
            out << failed(port, source, runner.error());
            out.last().networkNamed = networkNamed;
        }
        return out;
    }
    // Each port's answer first; a script that ran into a bound has ended
    // its helper, and every later port fails at once with the same cause.
    return fromAnswers(source, networkNamed, ports, budget, [&](int port) {
        const PacRunner::Outcome outcome = runner.findProxy(urlFor(server, port), server, budget);
        return outcome.ok ? std::make_pair(true, outcome.answer) : std::make_pair(false, outcome.error);
    });
}

template <typename AnswerOf>
QList<SystemProxy::Found> SystemProxy::fromAnswers(const QString &source, bool networkNamed, const QList<int> &ports,
                                                   const DiscoveryBudget &budget, AnswerOf answerOf)
{
    QList<Found> out;
    QList<PacResult::Parsed> parsed;
    for (const int port : ports) {
        const auto [ok, text] = answerOf(port);
        Found f;
        f.port = port;
        f.source = source;
        PacResult::Parsed p;
        if (!ok) {
            f = failed(port, source, text);
        } else {
            p = PacResult::parse(text);
            if (!p.ok())
                f = failed(port, source, QStringLiteral("FindProxyForURL answered what is no PAC answer: ") + p.error);
        }
        f.networkNamed = networkNamed;
        out << f;
        parsed << p;
    }
    // Every proxy named before the first entry a client stops at, tried at
    // once; a proxy that does not accept a connection is passed over, as a
    // client fails over.
    QList<QPair<QString, int>> proxies;
    for (int i = 0; i < out.size(); ++i) {
        if (out[i].kind == Found::Kind::Failed)
            continue;
        for (const PacResult::Entry &e : parsed[i].entries) {
            if (e.kind != PacResult::Entry::Kind::Proxy)
                break;
            const QPair<QString, int> proxy{e.host, e.port};
            if (!proxies.contains(proxy) && proxies.size() < kMaxProxiesTried)
                proxies << proxy;
        }
    }
    // The answer for port i once every proxy before its choice is known.
    const auto choose = [&](int i, const QHash<QString, bool> &up, Found *f) {
        const PacResult::Entry *firstProxy = nullptr;
        for (const PacResult::Entry &e : parsed[i].entries) {
            if (e.kind == PacResult::Entry::Kind::Direct) {
                f->kind = Found::Kind::Direct;
                return true;
            }
            if (e.kind != PacResult::Entry::Kind::Proxy) {
                f->kind = Found::Kind::NotProbed;
                f->notProbed = e.text();
                return true;
            }
            if (!firstProxy)
                firstProxy = &e;
            const QString key = proxyKey(e.host, e.port);
            if (!up.contains(key))
                return false; // not known yet (or past the cap: not tried)
            if (up.value(key)) {
                f->kind = Found::Kind::Proxy;
                f->proxyHost = e.host;
                f->proxyPort = e.port;
                return true;
            }
        }
        // None accepts: probe the first, whose line then says why.
        if (firstProxy) {
            f->kind = Found::Kind::Proxy;
            f->proxyHost = firstProxy->host;
            f->proxyPort = firstProxy->port;
        }
        return true;
    };
    const QHash<QString, bool> up = tryProxies(proxies, budget, [&](const QHash<QString, bool> &known) {
        for (int i = 0; i < out.size(); ++i) {
            Found probe;
            if (out[i].kind != Found::Kind::Failed && !choose(i, known, &probe))
                return false;
        }
        return true;
    });
    // What was not known in time, or not tried past the cap, counts as not
    // accepting.
    QHash<QString, bool> settled = up;
    for (const PacResult::Parsed &p : std::as_const(parsed)) {
        for (const PacResult::Entry &e : p.entries) {
            if (e.kind == PacResult::Entry::Kind::Proxy && !settled.contains(proxyKey(e.host, e.port)))
                settled.insert(proxyKey(e.host, e.port), false);
        }
    }
    for (int i = 0; i < out.size(); ++i) {
        if (out[i].kind == Found::Kind::Failed)
            continue;
        QStringList texts;
        for (const PacResult::Entry &e : parsed[i].entries)
            texts << e.text();
        out[i].answer = texts.join(QStringLiteral("; "));
        choose(i, settled, &out[i]);
    }
    return out;
}

QList<SystemProxy::Found> SystemProxy::fromLocation(const QString &location, const QString &source,
                                                    const QString &server, const QList<int> &ports,
                                                    const DiscoveryBudget &budget)
{
#ifdef Q_OS_WIN
    // Windows runs the script itself, out of this process (WinHTTP).
    const bool plainHttp = QUrl(location).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    return fromWinHttp(PacSource::isUrl(location) ? location : QUrl::fromLocalFile(location).toString(), source,
                       plainHttp, server, ports, budget);
#endif
    const PacSource::Fetched pac = PacSource::fetch(location, budget);
    if (!pac.ok) {
        QList<Found> out;
        for (const int port : ports) {
            out << failed(port, source, pac.error);
            out.last().networkNamed = PacSource::isUrl(location)
                                      && QUrl(location).scheme().compare(QLatin1String("http"), Qt::CaseInsensitive)
                                             == 0;
        }
        return out;
    }
    return fromPac(pac.script, source, pac.plainHttp, server, ports, budget);
}

#ifdef Q_OS_WIN
QList<SystemProxy::Found> SystemProxy::fromWinHttp(const QString &configUrl, const QString &source, bool networkNamed,
                                                   const QString &server, const QList<int> &ports,
                                                   const DiscoveryBudget &budget)
{
    return fromAnswers(source, networkNamed, ports, budget, [&](int port) {
        if (budget.spent())
            return std::make_pair(false, budget.spentText());
        const WinHttpProxy::Answer answer = WinHttpProxy::proxyFor(urlFor(server, port).toStdWString(),
                                                                   configUrl.toStdWString(),
                                                                   budget.waitMs(ProbeWaits::kPacFetchMs));
        return answer.ok ? std::make_pair(true, QString::fromStdString(answer.pacAnswer))
                         : std::make_pair(false, QString::fromStdString(answer.error));
    });
}
#endif

QList<SystemProxy::Found> SystemProxy::find(const QString &server, const QList<int> &ports,
                                            const DiscoveryBudget &budget)
{
    const QString location = !pacLocation.isEmpty() ? pacLocation : environmentPacUrl();
    if (!location.isEmpty()) {
        const QString source = PacSource::isUrl(location) ? QStringLiteral("automatic configuration URL")
                                                          : QStringLiteral("PAC file");
        return fromLocation(location, source, server, ports, budget);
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
    // Qt's factory asked WinHTTP with the user's settings; where they name
    // no proxy, WinHTTP's own auto-detection is WPAD.
    if (anyProxy || environmentNamesProxy() || !wpad)
        return out;
    const QList<Found> detected = fromWinHttp(QString(), QStringLiteral("WPAD"), true, server, ports, budget);
    for (const Found &f : detected) {
        // No WPAD server is the usual case, not a fault.
        if (f.kind == Found::Kind::Failed)
            return out;
    }
    return detected;
#else
    if (anyProxy || environmentNamesProxy())
        return out;
    const GnomeProxySettings desktop = gnome ? readGnomeSettings(budget) : GnomeProxySettings{};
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
    if (desktop.mode == QLatin1String("auto") && !desktop.autoconfigUrl.isEmpty())
        return fromLocation(desktop.autoconfigUrl, QStringLiteral("automatic configuration URL"), server, ports,
                            budget);
    // "auto" without a URL is WPAD, as it is without any setting.
    if (!wpad)
        return out;
    QFile resolvConf(resolvConfPath);
    const QByteArray conf = resolvConf.open(QIODevice::ReadOnly) ? resolvConf.read(ResolvConf::kMaxBytes)
                                                                 : QByteArray();
    const QStringList candidates = WpadCandidates::urls(ResolvConf::parse(conf).searchDomains);
    if (candidates.isEmpty())
        return out;
    const PacSource::Fetched pac = PacSource::fetchFirst(candidates, budget);
    // No WPAD server is the usual case, not a fault.
    if (!pac.ok)
        return out;
    // Whoever answers a WPAD name names the proxy: the network, always.
    return fromPac(pac.script, QStringLiteral("WPAD"), true, server, ports, budget);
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
        const QString from = f.source.isEmpty() ? QString()
                             : f.networkNamed
                                 ? QStringLiteral(" (") + f.source + QStringLiteral(", named by the network)")
                                 : QStringLiteral(" (") + f.source + u')';
        Line line;
        line.why.kind = QStringLiteral("notice");
        line.why.target = server;
        line.why.port = same ? 0 : f.port;
        line.why.reason = QStringLiteral("notice");
        line.why.source = f.source;
        line.why.networkNamed = f.networkNamed;
        switch (f.kind) {
        case Found::Kind::Direct:
            line.text = QStringLiteral("This computer connects to %1 directly").arg(name);
            line.why.detail = f.source.isEmpty()
                                  ? QStringLiteral("no proxy found")
                                  : f.source + QStringLiteral(" says ") + UrlText::withoutUserInfo(f.answer);
            break;
        case Found::Kind::Proxy:
            line.text = QStringLiteral("Proxy of this computer for %1: %2:%3").arg(name, f.proxyHost).arg(f.proxyPort)
                        + from;
            line.why.detail = f.source + QStringLiteral(" says ") + UrlText::withoutUserInfo(f.answer);
            if (f.networkNamed)
                line.why.detail += QStringLiteral("; the network named this proxy, so no credentials go to it "
                                                  "unless you allow it");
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
            line.why.detail = UrlText::withoutUserInfo(f.error);
            break;
        }
        out << line;
        if (same)
            break;
    }
    return out;
}

bool SystemProxy::chosenProxy(const QList<Found> &found, QString *host, QString *port, bool *networkNamed,
                              QString *source)
{
    for (const Found &f : found) {
        if (f.kind == Found::Kind::Proxy) {
            *host = f.proxyHost;
            *port = QString::number(f.proxyPort);
            if (networkNamed)
                *networkNamed = f.networkNamed;
            if (source)
                *source = f.source;
            return true;
        }
    }
    return false;
}
