#pragma once

#include "tests/support/TestNetwork.h"

#include <QByteArray>
#include <QString>
#include <QTextStream>

// Two hosts on one wire for the socket and ping tests:
//   client  198.18.0.1/24  (namespace netio-<pid>-cli, where the cases run)
//   server  198.18.0.2/24  (namespace netio-<pid>-srv, name in $VCSK_SRV)
// No default route: 198.19.255.1 (inside the benchmark range, never on the
// wire) is "no route to host" for the client.
namespace VcsockTwoHosts {

inline const char kClient[] = "198.18.0.1";
inline const char kServer[] = "198.18.0.2";
inline const char kNoRoute[] = "198.19.255.1";

inline QString serverNamespace()
{
    return qEnvironmentVariable("VCSK_SRV");
}

// In main(), after the QCoreApplication exists: as root, builds the two
// hosts and re-runs this program inside the client (returns its exit code
// in *exitCode and true); otherwise returns false and the program runs its
// cases here, where they skip.
inline bool runInsideClient(int argc, char **argv, const QByteArray &hosts, const QByteArray &resolvConf, int *exitCode)
{
    if (!TestNetwork::isRoot() || !TestNetwork::insideNamespace().isEmpty())
        return false;
    TestNetwork net(QStringLiteral("vcsk"));
    const QString cli = net.addNamespace(QStringLiteral("cli"));
    const QString srv = cli.isEmpty() ? QString() : net.addNamespace(QStringLiteral("srv"));
    const bool ok = !srv.isEmpty()
                    && net.addLink(cli, QStringLiteral("198.18.0.1/24"), srv, QStringLiteral("198.18.0.2/24"))
                    && net.setHosts(cli, hosts) && net.setResolvConf(cli, resolvConf)
                    && net.setHosts(srv, "127.0.0.1 localhost\n") && net.setResolvConf(srv, "nameserver 127.0.0.1\n");
    if (!ok) {
        QTextStream(stderr) << "test network setup failed: " << net.lastError() << '\n';
        *exitCode = 1;
        return true;
    }
    QProcessEnvironment env;
    env.insert(QStringLiteral("VCSK_SRV"), srv);
    *exitCode = net.runSelfInside(cli, argc, argv, env);
    return true;
}

} // namespace VcsockTwoHosts
