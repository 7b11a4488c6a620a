// vpncheckup-checkserver: the echo peer of the full port checkup.
#include "components/SignalRelay.h"
#include "tools/checkserver/CheckServer.h"
#include "tools/checkserver/ServerOptions.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>
#ifndef Q_OS_WIN
#include <sys/resource.h>
#endif

namespace {

void logLine(const QString &line)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    std::fprintf(stderr, "%s vpncheckup-checkserver[%lld]: %s\n", qPrintable(stamp),
                 static_cast<long long>(QCoreApplication::applicationPid()), qPrintable(line));
    std::fflush(stderr);
}

// Many idle connections need descriptors: take what the hard limit allows.
// (Windows sockets are handles without such a limit.)
void raiseDescriptorLimit()
{
#ifndef Q_OS_WIN
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
#endif
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vpncheckup-checkserver"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VPNCHECKUP_VERSION));

    checkserver::ServerConfig config;
    QString error;
    switch (checkserver::parseOptions(QCoreApplication::arguments(), &config, &error)) {
    case checkserver::OptionsOutcome::ExitOk:
        return 0;
    case checkserver::OptionsOutcome::ExitUsage:
        std::fprintf(stderr, "vpncheckup-checkserver: %s\nTry --help.\n", qPrintable(error));
        return 2;
    case checkserver::OptionsOutcome::Run:
        break;
    }

    // SIGINT and SIGTERM stop the server from the event loop; a second one
    // while it stops ends the process at once.
    SignalRelay relay;
    if (!relay.install()) {
        logLine(QStringLiteral("error: cannot set up signal handling"));
        return 1;
    }
#ifdef SIGPIPE
    ::signal(SIGPIPE, SIG_IGN);
#endif
    raiseDescriptorLimit();

    // Sockets from systemd need no privilege here at all: the unit's .socket
    // binds the ports below 1024, the service runs without capabilities.
    if (!checkserver::takeListenFds(&config.inheritedUdp, &config.inheritedTcp, &error)) {
        logLine(QStringLiteral("error: ") + error);
        return 1;
    }

    checkserver::CheckServer server(config, logLine);
    if (config.logProbes) {
        // stdout, one line each, flushed: journald takes it line by line and
        // adds its own stamp, ours stays for files.
        server.setProbeLog([](const QString &line) {
            std::fputs(qPrintable(line + u'\n'), stdout);
            std::fflush(stdout);
        });
    }
    if (!server.start(&error)) {
        logLine(QStringLiteral("error: ") + error);
        return 1;
    }
    const bool passed = !config.inheritedUdp.isEmpty() || !config.inheritedTcp.isEmpty();
    logLine(QStringLiteral(
                "started: %1 UDP and %2 TCP ports%8, at most %3 connections (%7 per source), idle time-out %4 s, "
                "UDP %5 answers/s per source (burst %6)")
                .arg(passed ? config.inheritedUdp.size() : config.udpPorts.size())
                .arg(passed ? config.inheritedTcp.size() : config.tcpPorts.size())
                .arg(config.maxConnections)
                .arg(config.idleTimeoutMs / 1000)
                .arg(config.udpRatePerSource)
                .arg(config.udpBurstPerSource)
                .arg(config.maxConnectionsPerSource)
                .arg(passed ? QStringLiteral(" passed by systemd") : QString()));

    QObject::connect(&relay, &SignalRelay::received, &app, [&](int number) {
        logLine(QStringLiteral("stopping on %1")
                    .arg(number == SIGINT ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM")));
        server.stop();
        QCoreApplication::quit();
    });

    const int rc = app.exec();
    logLine(QStringLiteral("stopped"));
    return rc;
}
