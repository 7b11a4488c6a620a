#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class TestNetwork;
class QTemporaryDir;

// The end-to-end test network: a "client" namespace where the test program
// runs (re-run inside it with TestNetwork::runSelfInside) and a "server"
// namespace with the real peers, joined by one veth pair in 198.18.0.0/15.
//
//   client 198.18.0.1 ──veth── server 198.18.0.10  openvpn, TCP 80, 443, 1194;
//                                                  with tls-auth on TCP 1195
//                                     198.18.0.20  check server, UDP 80, 1194,
//                                                  500, 4500; TCP 80, 443, 1194
//                                     198.18.0.30  squid, 3128 open, 3129 Basic
//                                     198.18.0.40  chronyd, UDP 123
//                                     198.18.0.53  DNS peer (NXDOMAIN for every
//                                                  name, silence for "silent*",
//                                                  SERVFAIL for "servfail*", no
//                                                  A record for "noipv4*")
//
// The client's hosts file names the servers; every other name goes to the
// DNS peer. Nothing is routed beyond the wire: neither side has a default
// route.
namespace vce2 {

inline const QString kClientAddress = QStringLiteral("198.18.0.1");
inline const QString kVpnAddress = QStringLiteral("198.18.0.10");
inline const QString kCheckAddress = QStringLiteral("198.18.0.20");
inline const QString kProxyAddress = QStringLiteral("198.18.0.30");
inline const QString kNtpAddress = QStringLiteral("198.18.0.40");
inline const QString kDnsAddress = QStringLiteral("198.18.0.53");

inline const QString kVpnName = QStringLiteral("vpn.e2e.test");
inline const QString kCheckName = QStringLiteral("check.e2e.test");
inline const QString kProxyName = QStringLiteral("proxy.e2e.test");
inline const QString kNtpName = QStringLiteral("ntp.e2e.test");
// Not in the hosts file: the DNS peer says it does not exist.
inline const QString kMissingName = QStringLiteral("nosuch.e2e.test");
// Not in the hosts file: the DNS peer never answers.
inline const QString kSilentName = QStringLiteral("silent.e2e.test");

inline const QString kServfailName = QStringLiteral("servfail.e2e.test");
inline const QString kNoIpv4Name = QStringLiteral("noipv4.e2e.test");

inline constexpr int kTlsAuthPort = 1195;
inline constexpr int kOpenProxyPort = 3128;
inline constexpr int kBasicProxyPort = 3129;
inline const QString kProxyUser = QStringLiteral("e2euser");
inline const QString kProxyPassword = QStringLiteral("s3cret");

// Builds the whole network and starts the peers (outer run, as root); the
// destructor stops every peer by its pid and deletes the namespaces.
class TestBed
{
public:
    TestBed();
    ~TestBed();
    TestBed(const TestBed &) = delete;
    TestBed &operator=(const TestBed &) = delete;

    bool build();
    QString error() const { return m_error; }
    QString clientNamespace() const { return m_client; }
    QString serverNamespace() const { return m_server; }

private:
    bool fail(const QString &what);
    bool ensurePki(QString *dir);
    bool startPeers(const QString &pki);
    bool waitForSockets(const QStringList &tcp, const QStringList &udp, int budgetMs);

    std::unique_ptr<TestNetwork> m_net;
    std::unique_ptr<QTemporaryDir> m_work;
    QString m_client;
    QString m_server;
    QString m_error;
};

// Inside the client namespace: firewall rules for either side. Both replace
// the side's whole ruleset; an empty text removes every rule.
class Firewalls
{
public:
    Firewalls();
    ~Firewalls();
    bool setClient(const QString &ruleset);
    bool setServer(const QString &ruleset);
    bool clear();
    QString error() const;

private:
    std::unique_ptr<TestNetwork> m_net;
};

// Rule sets. Host firewall: the client's own output hook, whose drops the
// kernel reports to the sender at once (EPERM) for UDP and ICMP, while a
// dropped SYN only goes unanswered. Network firewall: the server side's
// input hook, silent or answering with resets and port-unreachables.
QString hostFirewallDropAll();
QString hostFirewallProxyOnly();
QString networkFirewallDropAll();
QString networkFirewallRejectAll();
QString networkFirewallOnlyTcp443();
QString networkFirewallDrop(const QString &match);

// main() of an end-to-end program. As root and outside: builds the TestBed
// and re-runs the program in the client namespace. Inside (or not root, so
// that the tests can skip): calls `inner`. Also serves the DNS peer mode
// that the TestBed starts in the server namespace. The run inside is
// stopped after `limitMs`.
int main(int argc, char **argv, const std::function<int(int, char **)> &inner, int limitMs = 170000);

} // namespace vce2
