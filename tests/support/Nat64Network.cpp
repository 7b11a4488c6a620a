#include "tests/support/Nat64Network.h"

#include "tests/support/TestNetwork.h"

#include <QFile>

namespace netio {

namespace {

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

bool buildNat64Network(TestNetwork &net, const QString &dir, QString *client, QString *server)
{
    const QString cli = net.addNamespace(QStringLiteral("cli"));
    const QString gw = cli.isEmpty() ? QString() : net.addNamespace(QStringLiteral("gw"));
    const QString srv = gw.isEmpty() ? QString() : net.addNamespace(QStringLiteral("srv"));
    QString cliDev, gwCliDev, gwSrvDev, srvDev;
    const auto ip = [&net](const QString &ns, const QStringList &args) {
        return net.exec(ns, QStringList{"ip"} + args) == 0;
    };
    // Addresses usable at once, not tentative until duplicate detection ends.
    const auto noDad = [&net](const QString &ns) {
        return net.setSysctl(ns, QStringLiteral("net.ipv6.conf.default.accept_dad"), QStringLiteral("0"));
    };
    bool ok = !srv.isEmpty() && noDad(cli) && noDad(gw)
              && net.addLink(gw, QStringLiteral("198.18.46.1/24"), srv, QStringLiteral("198.18.46.2/24"), &gwSrvDev,
                             &srvDev)
              && net.addLink(cli, QStringLiteral("2001:db8:46::1/64"), gw, QStringLiteral("2001:db8:46::2/64"), &cliDev,
                             &gwCliDev)
              && ip(cli, {"-6", "route", "add", "default", "via", "2001:db8:46::2"})
              && ip(srv, {"route", "add", "default", "via", "198.18.46.1"})
              && net.setSysctl(gw, QStringLiteral("net.ipv4.ip_forward"), QStringLiteral("1"))
              && net.setSysctl(gw, QStringLiteral("net.ipv6.conf.all.forwarding"), QStringLiteral("1"))
              && net.setHosts(cli, "127.0.0.1 localhost\n")
              && net.setResolvConf(cli, "nameserver 2001:db8:46::2\noptions timeout:2 attempts:2\n")
              && net.setHosts(gw, "127.0.0.1 localhost\n") && net.setHosts(srv, "127.0.0.1 localhost\n");
    if (!ok)
        return false;

    // DNS64: unbound answers from zones of its own, through its iterator so
    // that the dns64 module synthesizes the AAAA records.
    const QByteArray soa = "@ 60 IN SOA ns.example. host.example. 1 3600 900 86400 60\n@ 60 IN NS ns.example.\n";
    ok = writeFile(dir + "/example.zone", "$ORIGIN example.\n" + soa + "server 60 IN A 198.18.46.2\n")
         && writeFile(dir + "/ipv4only.zone",
                      "$ORIGIN ipv4only.arpa.\n" + soa + "@ 60 IN A 192.0.0.170\n@ 60 IN A 192.0.0.171\n")
         && writeFile(dir + "/unbound.conf", QStringLiteral("server:\n"
                                                            "  interface: 2001:db8:46::2\n"
                                                            "  access-control: ::/0 allow\n"
                                                            "  do-daemonize: no\n"
                                                            "  username: \"\"\n"
                                                            "  chroot: \"\"\n"
                                                            "  directory: \"%1\"\n"
                                                            "  pidfile: \"\"\n"
                                                            "  use-syslog: no\n"
                                                            "  num-threads: 1\n"
                                                            "  module-config: \"dns64 iterator\"\n"
                                                            "  dns64-prefix: %2\n"
                                                            "auth-zone:\n"
                                                            "  name: \"example.\"\n"
                                                            "  zonefile: \"%1/example.zone\"\n"
                                                            "  for-upstream: yes\n"
                                                            "  for-downstream: no\n"
                                                            "auth-zone:\n"
                                                            "  name: \"ipv4only.arpa.\"\n"
                                                            "  zonefile: \"%1/ipv4only.zone\"\n"
                                                            "  for-upstream: yes\n"
                                                            "  for-downstream: no\n")
                                                 .arg(dir, QString::fromLatin1(kNat64Prefix))
                                                 .toUtf8());
    if (!ok || net.exec(gw, {"unbound-checkconf", dir + "/unbound.conf"}) != 0)
        return false;
    if (net.start(gw, {"unbound", "-d", "-c", dir + "/unbound.conf"}) <= 0)
        return false;

    // NAT64: tayga on a tun device of the gateway, its pool routed there.
    ok = writeFile(dir + "/tayga.conf", QStringLiteral("tun-device nat64\n"
                                                       "ipv4-addr 198.18.47.1\n"
                                                       "prefix %1\n"
                                                       "dynamic-pool 198.18.47.0/24\n"
                                                       "data-dir %2\n")
                                            .arg(QString::fromLatin1(kNat64Prefix), dir)
                                            .toUtf8())
         && net.exec(gw, {"tayga", "-c", dir + "/tayga.conf", "--mktun"}) == 0 && ip(gw, {"link", "set", "nat64", "up"})
         && ip(gw, {"route", "add", "198.18.47.0/24", "dev", "nat64"})
         && ip(gw, {"-6", "route", "add", kNat64Prefix, "dev", "nat64"})
         && net.start(gw, {"tayga", "-d", "-c", dir + "/tayga.conf"}) > 0;
    *client = cli;
    if (server)
        *server = srv;
    return ok;
}

} // namespace netio
