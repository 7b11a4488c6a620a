#pragma once

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// Throw-away network namespaces for tests that need a second host, a
// firewall or their own resolver files. Needs root; call isRoot() first and
// QSKIP otherwise.
//
// Names are "<area>-<pid>-<role>" (area: your prefix, e.g. "vcsk"), so two
// test programs never collide and leftovers of a killed run are recognised:
// the constructor deletes namespaces of its area whose pid no longer lives.
// The destructor kills every process start()ed through this object, then
// deletes the namespaces and /etc/netns/<name>/ files that it created.
//
// Typical use, two hosts on one wire (addresses from 198.18.0.0/15 only):
//
//     TestNetwork net("vcsk");
//     const QString cli = net.addNamespace("cli");
//     const QString srv = net.addNamespace("srv");
//     net.addLink(cli, "198.18.0.1/24", srv, "198.18.0.2/24");
//     net.setHosts(cli, "198.18.0.2 server.test\n");
//     net.setResolvConf(cli, "nameserver 127.0.0.1\n");
//     net.setFirewall(cli, "table inet t { chain o { type filter hook output priority 0; "
//                          "ip protocol icmp drop; } }");
//     net.start(srv, {"/usr/sbin/chronyd", "-d", ...});   // killed by the destructor
//
// Code under test must run inside the namespace. Two ways:
// - a whole test program: its main() calls runSelfInside(cli, argc, argv),
//   which re-runs the program under `ip netns exec` (so /etc/hosts and
//   /etc/resolv.conf are the namespace's own) and returns its exit code; the
//   inner run sees insideNamespace() == cli and runs the test cases. The
//   inner run may build its own TestNetwork (for start(), exec(),
//   setFirewall() on the outer's namespaces): it deletes only what it made.
// - a socket: openSocketIn(srv, ...) returns a descriptor created inside the
//   namespace, usable from this process (an in-process peer on the far host).
class TestNetwork
{
public:
    explicit TestNetwork(const QString &area);
    ~TestNetwork();
    TestNetwork(const TestNetwork &) = delete;
    TestNetwork &operator=(const TestNetwork &) = delete;

    static bool isRoot();
    // The namespace this process was re-run in by runSelfInside(), else empty.
    static QString insideNamespace();

    // Creates "<area>-<pid>-<role>" with loopback up; returns its name, or an
    // empty string (see lastError()).
    QString addNamespace(const QString &role);
    // A veth pair between two namespaces, addresses in CIDR form, links up.
    // The device names inside each namespace go to deviceA and deviceB when
    // given, so callers never parse `ip link` output (which a neighbour's
    // namespace teardown can garble with "Peer netns reference is invalid").
    bool addLink(const QString &nsA, const QString &cidrA, const QString &nsB, const QString &cidrB,
                 QString *deviceA = nullptr, QString *deviceB = nullptr);
    // /etc/netns/<ns>/hosts and resolv.conf, bind-mounted by `ip netns exec`.
    bool setHosts(const QString &ns, const QByteArray &text);
    bool setResolvConf(const QString &ns, const QByteArray &text);
    // Replaces the namespace's whole nftables ruleset (empty: no rules).
    bool setFirewall(const QString &ns, const QString &ruleset);
    bool setSysctl(const QString &ns, const QString &key, const QString &value);

    // Runs a program inside `ns` to its end (bounded by timeoutMs, then
    // killed); returns its exit code, -1 if it did not run or end.
    int exec(const QString &ns, const QStringList &command, QByteArray *output = nullptr, int timeoutMs = 10000);
    // Starts a program inside `ns` in the background; returns its pid (> 0)
    // or 0. Killed by stop() or the destructor.
    qint64 start(const QString &ns, const QStringList &command);
    void stop(qint64 pid);

    // A socket(2) created inside `ns`; -1 on failure. The caller closes it.
    static int openSocketIn(const QString &ns, int domain, int type, int protocol);

    // Re-runs this program inside `ns` with the same arguments plus `env`,
    // forwarding its output; returns its exit code (killed after timeoutMs).
    int runSelfInside(const QString &ns, int argc, char **argv, const QProcessEnvironment &env = QProcessEnvironment(),
                      int timeoutMs = 240000);

    QString lastError() const { return m_lastError; }

private:
    bool run(const QStringList &command, const QByteArray &input = QByteArray(), QByteArray *output = nullptr,
             int timeoutMs = 10000);
    bool writeNetnsFile(const QString &ns, const QString &name, const QByteArray &text);
    void removeStale();

    QString m_area;
    QStringList m_namespaces;
    QList<QProcess *> m_processes;
    QString m_lastError;
};
