#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/LineOutcome.h"
#include "sysproxy/DiscoveryBudget.h"

// Which proxy this computer uses for a server's ports, asked the way a VPN
// client set to "use the system's proxy" asks:
// - an explicit proxy auto-config file (pacLocation), when one is given;
// - a PAC URL in the environment (http_proxy/https_proxy=pac+URL, libproxy's
//   convention), run by our own script engine;
// - Qt's system proxy factory (libproxy on Linux: the environment and the
//   desktop's settings; WinHTTP on Windows: the user's settings, the
//   auto-config URL and WPAD);
// - on Linux, where the factory and the environment name none, GNOME's
//   settings (manual proxy, ignore list, auto-config URL), read with
//   `gsettings`, since Debian's libproxy reads them only with a plug-in;
// - on Linux, where none of those names a proxy, WPAD by DNS from the search
//   domain (wpad.DOMAIN/wpad.dat), run by our own script engine, since
//   Debian's libproxy runs no PAC without a plug-in.
// Where a PAC names several proxies, the first that accepts a connection is
// the one used, as a client tries them in order; they are all tried at once.
// PAC scripts run in the helper program (PacRunner), never in this process.
// The whole look-up keeps to one budget (ProbeWaits::kProxyDiscoveryMs) and
// ends early when it is cancelled.
//
// Trust follows where a proxy came from: one that WPAD or a PAC fetched over
// plain HTTP named was named by the network (networkNamed), and gets no
// credentials unless the user says so.
class SystemProxy
{
public:
    struct Found
    {
        enum class Kind { Direct, Proxy, NotProbed, Failed };
        Kind kind = Kind::Direct;
        int port = 0;   // the server's port asked for
        QString source; // "environment", "settings", "automatic configuration URL", "WPAD", "PAC file"; empty: nothing
                        // found
        QString proxyHost; // Proxy: the proxy to use
        int proxyPort = 0;
        QString answer;    // what the source said ("PROXY a:3128; DIRECT"), for the reason
        QString notProbed; // NotProbed: the entry ("SOCKS5 h:1080")
        QString error;     // Failed: why
        // The network named this answer (WPAD, or a PAC over plain HTTP),
        // not the user or this computer's own settings.
        bool networkNamed = false;

        bool sameAnswer(const Found &other) const
        {
            return kind == other.kind && source == other.source && proxyHost == other.proxyHost
                   && proxyPort == other.proxyPort && notProbed == other.notProbed && error == other.error
                   && networkNamed == other.networkNamed;
        }
    };

    // An explicit PAC (URL or file); empty: ask the system.
    QString pacLocation;
    // Seams for tests: the resolver's configuration (WPAD's search domain)
    // and the environment.
    QString resolvConfPath = QStringLiteral("/etc/resolv.conf");
    bool wpad = true;
    bool gnome = true;
    // The PAC helper program; empty: PacRunner::defaultHelperPath().
    QString pacHelper;

    // One answer per port, in the order given, within the budget.
    QList<Found> find(const QString &server, const QList<int> &ports,
                      const DiscoveryBudget &budget = DiscoveryBudget());

    // The notice lines for these answers: one line when every port has the
    // same answer (SERVER is the server), else one per port (SERVER:PORT).
    struct Line
    {
        bool failed = false;
        QString text;
        LineOutcome why;
    };
    static QList<Line> lines(const QString &server, const QList<Found> &found);

    // The proxy to probe with, when every port that has one agrees: the
    // first port's proxy otherwise. False: no port has a proxy.
    // `networkNamed`, when given: whether the network named that proxy.
    static bool chosenProxy(const QList<Found> &found, QString *host, QString *port, bool *networkNamed = nullptr,
                            QString *source = nullptr);

private:
    QList<Found> fromPac(const QByteArray &script, const QString &source, bool networkNamed, const QString &server,
                         const QList<int> &ports, const DiscoveryBudget &budget);
    QList<Found> fromLocation(const QString &location, const QString &source, const QString &server,
                              const QList<int> &ports, const DiscoveryBudget &budget);
    // Each port's answer (ok and the PAC answer, or not and why), then the
    // proxies they name tried at once.
    template <typename AnswerOf>
    QList<Found> fromAnswers(const QString &source, bool networkNamed, const QList<int> &ports,
                             const DiscoveryBudget &budget, AnswerOf answerOf);
#ifdef Q_OS_WIN
    QList<Found> fromWinHttp(const QString &configUrl, const QString &source, bool networkNamed, const QString &server,
                             const QList<int> &ports, const DiscoveryBudget &budget);
#endif
};
