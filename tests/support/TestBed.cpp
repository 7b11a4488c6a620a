/*
 * Runs an end-to-end test program inside a private network of real servers. On the outer run,
 * main() has a TestBed make keys, two namespaces and a link, start the peers and wait for their
 * sockets; then it starts the same executable again in the client namespace and returns its exit
 * code. The bed must outlive that second run, since destroying it takes the network down. Inside,
 * tests change the conditions through Firewalls, fed with the rule sets built near the end. The
 * executable also acts as the DNS peer when its first argument asks for it.
 */
#include "tests/support/TestBed.h"

#include "tests/support/TestNetwork.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vce2 {

namespace {

const QString kArea = QStringLiteral("vce2");
// Carries the server namespace's name from the outer run to the inner one, where
// Firewalls::setServer() reads it back.
const char kServerVariable[] = "VCE2_SERVER_NS";
const char kDnsPeerOption[] = "--vce2-dns-peer";

// The DNS peer gives up on its own after this long, should nobody stop it.
constexpr int kDnsPeerLifetimeSeconds = 900;

QString selfPath()
{
    return QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
}

// Runs a helper program to its end; false (and its output in *error) when it
// fails or outlives the budget.
bool runTool(const QStringList &command, QString *error, int timeoutMs = 20000)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.first(), command.mid(1));
    if (!p.waitForStarted(5000) || !p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        *error = command.join(u' ') + QStringLiteral(": did not run or end");
        return false;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = command.join(u' ') + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAll()).trimmed();
        return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

// A program started in the background with its output in a log file; `exec`
// keeps the pid that TestNetwork stops the program's own.
QStringList logged(const QStringList &command, const QString &log)
{
    // A quote inside an argument closes the quoting, is escaped, and opens it again: a'b becomes
    // 'a'\''b'. The shell thus passes spaces, $ and * on unchanged.
    QStringList quoted;
    for (const QString &arg : command)
        quoted << QLatin1Char('\'') + QString(arg).replace(u'\'', QStringLiteral("'\\''")) + QLatin1Char('\'');
    return {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
            QStringLiteral("exec ") + quoted.join(u' ') + QStringLiteral(" >'") + log + QStringLiteral("' 2>&1")};
}

// The question section ends after the name's zero label and QTYPE, QCLASS
// (RFC 1035 4.1.2); compression pointers never occur in a query's question.
qsizetype questionEnd(const unsigned char *msg, qsizetype size, QByteArray *firstLabel)
{
    // The header takes bytes 0 to 11. A query for silent.e2e.test moves pos from 12 to 19, 23 and
    // 28; byte 28 is the zero label, so the result is 28 + 1 + 4 = 33.
    qsizetype pos = 12;
    bool first = true;
    while (pos < size) {
        const int length = msg[pos];
        if (length == 0)
            return pos + 1 + 4 <= size ? pos + 1 + 4 : -1;
        // A compression pointer has its top two bits set, reads as 192 or more and is refused here
        // too. The second test keeps the copy below inside the datagram.
        if (length > 63 || pos + 1 + length > size)
            return -1;
        // Only this copy is lowered; the message keeps its bytes, so the answer repeats the
        // question as it was spelled.
        if (first)
            *firstLabel = QByteArray(reinterpret_cast<const char *>(msg + pos + 1), length).toLower();
        first = false;
        pos += 1 + length;
    }
    return -1;
}

// A scripted resolver peer: every name is unknown (NXDOMAIN, which the
// system resolver turns into "no such name"), names whose first label
// starts with "silent" get no answer at all, so a lookup of them hangs for
// the resolver's whole retry budget, "servfail…" gets SERVFAIL and
// "noipv4…" an empty answer (the name exists, without an A record).
int runDnsPeer(const char *address)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(53);
    // Binding to the one address makes replies leave from the address that was asked, which a
    // resolver expects.
    if (fd < 0 || ::inet_pton(AF_INET, address, &sa.sin_addr) != 1
        || ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
        std::perror("vce2 dns peer");
        return 1;
    }
    const QDeadlineTimer lifetime(kDnsPeerLifetimeSeconds * 1000);
    unsigned char msg[512];
    while (!lifetime.hasExpired()) {
        pollfd p{fd, POLLIN, 0};
        // The one-second limit brings the loop back to the lifetime check when no query comes in.
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(fd, msg, sizeof msg, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n < 12 || (msg[2] & 0x80) != 0) // too short for a header, or an answer
            continue;
        QByteArray label;
        const qsizetype end = questionEnd(msg, n, &label);
        // A broken question is treated like a silent name: nothing is sent.
        if (end < 0 || label.startsWith("silent"))
            continue;
        int rcode = 3; // name error
        if (label.startsWith("servfail"))
            rcode = 2;
        else if (label.startsWith("noipv4"))
            rcode = 0;
        // The answer is built in the query's own buffer, so the ID in bytes 0 and 1 already
        // matches. The mask 0x79 keeps opcode and RD and clears AA and TC: a plain recursive query
        // with 0x01 here is answered with 0x81.
        msg[2] = 0x80 | (msg[2] & 0x79); // QR, opcode, RD as asked
        msg[3] = quint8(0x80 | rcode);   // RA, RCODE
        msg[4] = 0;
        msg[5] = 1;                      // one question
        // Only `end` bytes are sent, so records after the question, such as an EDNS option record,
        // are cut off and their counts must be zero.
        std::fill(msg + 6, msg + 12, 0); // no answer, authority, additional
        ::sendto(fd, msg, size_t(end), 0, reinterpret_cast<sockaddr *>(&from), fromLength);
    }
    ::close(fd);
    return 0;
}

} // namespace

TestBed::TestBed() : m_net(std::make_unique<TestNetwork>(kArea)), m_work(std::make_unique<QTemporaryDir>()) {}

// Defined here and not in the header, because the unique_ptr members need the complete types to
// delete them.
TestBed::~TestBed() = default; // TestNetwork stops the peers, then deletes the namespaces

bool TestBed::fail(const QString &what)
{
    m_error = what;
    return false;
}

// Sets *dir and returns true once the PKI is there. The last openssl step makes server.crt, and
// the directory gets its final name by one rename, so that file stands for the whole set.
bool TestBed::ensurePki(QString *dir)
{
    // Made once per build directory: key generation is the slow part of a
    // start, and the PKI is thrown away with the build.
    *dir = QStringLiteral(VPNCHECKUP_BINARY_DIR "/vce2e-pki");
    if (QFile::exists(*dir + QStringLiteral("/server.crt")))
        return true;
    // Lies beside the target so that rename() stays within one file system. On an early return the
    // destructor deletes the half-made files.
    QTemporaryDir staging(*dir + QStringLiteral(".tmp-XXXXXX"));
    staging.setAutoRemove(true);
    if (!staging.isValid())
        return fail(QStringLiteral("cannot create a staging directory beside ") + *dir);
    const QString s = staging.path() + QLatin1Char('/');
    const QString o = QStringLiteral("openssl");
    // -nodes leaves the keys without a passphrase, as nobody is there to type one when a peer
    // starts.
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // serverAuth lets a client that checks the certificate's purpose accept it as a server's.
    if (!writeFile(s + QStringLiteral("server.ext"), "basicConstraints=CA:FALSE\n"
                                                     "keyUsage=digitalSignature,keyAgreement\n"
                                                     "extendedKeyUsage=serverAuth\n"))
        return fail(QStringLiteral("cannot write the certificate extensions"));
    QString error;
    // Each step needs the one before: a self-signed CA, the server's key and request, then the
    // CA's signature. The || chain stops at the first failure, so error holds that step's output.
    if (!runTool(QStringList{o, QStringLiteral("req"), QStringLiteral("-x509")} + ec
                     + QStringList{QStringLiteral("-keyout"), s + QStringLiteral("ca.key"), QStringLiteral("-out"),
                                   s + QStringLiteral("ca.crt"), QStringLiteral("-days"), QStringLiteral("3650"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=vce2 test CA")},
                 &error)
        || !runTool(QStringList{o, QStringLiteral("req")} + ec
                        + QStringList{QStringLiteral("-keyout"), s + QStringLiteral("server.key"),
                                      QStringLiteral("-out"), s + QStringLiteral("server.csr"), QStringLiteral("-subj"),
                                      QStringLiteral("/CN=") + kVpnName},
                    &error)
        || !runTool({o, QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                     s + QStringLiteral("server.csr"), QStringLiteral("-CA"), s + QStringLiteral("ca.crt"),
                     QStringLiteral("-CAkey"), s + QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                     QStringLiteral("-out"), s + QStringLiteral("server.crt"), QStringLiteral("-days"),
                     QStringLiteral("3650"), QStringLiteral("-extfile"), s + QStringLiteral("server.ext")},
                    &error))
        return fail(error);
    // Parallel test programs may race here: the first rename wins, the
    // others use its files.
    if (::rename(QFile::encodeName(staging.path()).constData(), QFile::encodeName(*dir).constData()) == 0)
        staging.setAutoRemove(false);
    // rename() cannot replace a directory that has files in it, so a late program fails there and
    // drops its staging copy. This check decides for winner and loser alike.
    if (!QFile::exists(*dir + QStringLiteral("/server.crt")))
        return fail(QStringLiteral("no PKI in ") + *dir);
    return true;
}

bool TestBed::waitForSockets(const QStringList &tcp, const QStringList &udp, int budgetMs)
{
    const QDeadlineTimer deadline(budgetMs);
    QStringList missing;
    // The list is rebuilt in each round, so the final message names what the last round lacked.
    // One round runs whatever the budget.
    do {
        missing.clear();
        for (const auto &[flags, wanted] :
             {std::pair{QStringLiteral("-Hltn"), tcp}, std::pair{QStringLiteral("-Hlun"), udp}}) {
            QByteArray out;
            m_net->exec(m_server, {QStringLiteral("ss"), flags}, &out);
            QStringList bound;
            for (const QByteArray &line : out.split('\n')) {
                const QList<QByteArray> fields = line.simplified().split(' ');
                if (fields.size() >= 4)
                    bound << QString::fromLatin1(fields.at(3));
            }
            for (const QString &w : wanted)
                if (!bound.contains(w))
                    missing << (flags.endsWith(u't') ? QStringLiteral("tcp ") : QStringLiteral("udp ")) + w;
        }
        if (missing.isEmpty())
            return true;
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    return fail(QStringLiteral("peers did not bind within %1 ms: %2 (logs in %3)")
                    .arg(budgetMs)
                    .arg(missing.join(QStringLiteral(", ")), m_work->path()));
}

// Starts the peers one after another and notes the sockets they must open. start() only tells that
// a process was launched, so the sockets are checked together at the end while the peers come up
// in parallel.
bool TestBed::startPeers(const QString &pki)
{
    const QString w = m_work->path() + QLatin1Char('/');
    QStringList tcp;
    QStringList udp;

    // OpenVPN in server mode without tls-auth answers a client's hard reset
    // before any TLS; the one with tls-auth drops every packet not signed
    // with its key, so an unsigned hard reset only makes it close the
    // connection. Server mode needs a tun device; each pool lies in the test
    // range and exists inside the server namespace only.
    int subnet = 1;
    const auto startOpenVpn = [&](int port, const QStringList &extra, const QString &log) {
        const QStringList command = QStringList{QStringLiteral("openvpn"),
                                                QStringLiteral("--dev"),
                                                QStringLiteral("tun"),
                                                QStringLiteral("--topology"),
                                                QStringLiteral("subnet"),
                                                QStringLiteral("--server"),
                                                QStringLiteral("198.19.%1.0").arg(subnet++),
                                                QStringLiteral("255.255.255.0"),
                                                QStringLiteral("--proto"),
                                                QStringLiteral("tcp-server"),
                                                QStringLiteral("--local"),
                                                kVpnAddress,
                                                QStringLiteral("--port"),
                                                QString::number(port),
                                                QStringLiteral("--ca"),
                                                pki + QStringLiteral("/ca.crt"),
                                                QStringLiteral("--cert"),
                                                pki + QStringLiteral("/server.crt"),
                                                QStringLiteral("--key"),
                                                pki + QStringLiteral("/server.key"),
                                                QStringLiteral("--dh"),
                                                QStringLiteral("none"),
                                                QStringLiteral("--verb"),
                                                QStringLiteral("3")}
                                    + extra;
        tcp << kVpnAddress + QLatin1Char(':') + QString::number(port);
        return m_net->start(m_server, logged(command, w + log)) != 0;
    };
    for (const int port : {80, 443, 1194}) {
        if (!startOpenVpn(port, {}, QStringLiteral("openvpn-%1.log").arg(port)))
            return fail(m_net->lastError());
    }
    if (!startOpenVpn(kTlsAuthPort,
                      {QStringLiteral("--tls-auth"), pki + QStringLiteral("/ta.key"), QStringLiteral("0")},
                      QStringLiteral("openvpn-tls-auth.log")))
        return fail(m_net->lastError());

    const QString checkServer = QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/checkserver/vpncheckup-checkserver");
    if (!m_net->start(m_server, logged({checkServer, QStringLiteral("--bind"), kCheckAddress},
                                       w + QStringLiteral("checkserver.log"))))
        return fail(m_net->lastError());
    for (const int port : {80, 443, 1194})
        tcp << kCheckAddress + QLatin1Char(':') + QString::number(port);
    for (const int port : {80, 1194, 500, 4500})
        udp << kCheckAddress + QLatin1Char(':') + QString::number(port);

    // squid drops to its own user, which must read the password file.
    QFile::setPermissions(m_work->path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                              | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                              | QFileDevice::ExeOther);
    QByteArray out;
    QProcess hash;
    // The channels stay apart here, so a warning from openssl cannot get into the password file,
    // whose one line reads e2euser:hash.
    hash.start(QStringLiteral("openssl"), {QStringLiteral("passwd"), QStringLiteral("-apr1"), kProxyPassword});
    if (!hash.waitForFinished(10000) || hash.exitCode() != 0)
        return fail(QStringLiteral("openssl passwd failed"));
    if (!writeFile(w + QStringLiteral("passwd"),
                   kProxyUser.toUtf8() + ':' + hash.readAllStandardOutput().trimmed() + '\n'))
        return fail(QStringLiteral("cannot write the proxy password file"));
    // The first http_access line that matches decides. A request on 3128 is allowed before a login
    // is looked at; one on 3129 reaches the authed rule and is asked for credentials if it has
    // none. In the other order the open port would ask too. shutdown_lifetime 0 helps squid end
    // within the 3 seconds that stop() waits before killing.
    const QString squidConf = QStringLiteral("http_port %1:%2 name=open\n"
                                             "http_port %1:%3 name=basic\n"
                                             "visible_hostname %4\n"
                                             "pid_filename %5squid.pid\n"
                                             "cache_log /dev/null\n"
                                             "access_log none\n"
                                             "cache deny all\n"
                                             "cache_mem 8 MB\n"
                                             "dns_nameservers %6\n"
                                             "pinger_enable off\n"
                                             "shutdown_lifetime 0 seconds\n"
                                             "netdb_filename none\n"
                                             "coredump_dir %5\n"
                                             "auth_param basic program /usr/lib/squid/basic_ncsa_auth %5passwd\n"
                                             "auth_param basic children 1 startup=1 idle=1\n"
                                             "auth_param basic realm vce2\n"
                                             "acl openport myportname open\n"
                                             "acl authed proxy_auth REQUIRED\n"
                                             "http_access allow openport\n"
                                             "http_access allow authed\n"
                                             "http_access deny all\n")
                                  .arg(kProxyAddress)
                                  .arg(kOpenProxyPort)
                                  .arg(kBasicProxyPort)
                                  .arg(kProxyName, w, kDnsAddress);
    if (!writeFile(w + QStringLiteral("squid.conf"), squidConf.toUtf8()))
        return fail(QStringLiteral("cannot write squid.conf"));
    // -N keeps squid in the foreground; a daemon would fork away from the pid that stop() signals.
    // The -d of chronyd below does the same.
    if (!m_net->start(m_server, logged({QStringLiteral("/usr/sbin/squid"), QStringLiteral("-N"), QStringLiteral("-f"),
                                        w + QStringLiteral("squid.conf")},
                                       w + QStringLiteral("squid.log"))))
        return fail(m_net->lastError());
    tcp << kProxyAddress + QStringLiteral(":%1").arg(kOpenProxyPort)
        << kProxyAddress + QStringLiteral(":%1").arg(kBasicProxyPort);

    // chronyd serves its own clock; -x keeps it off the system clock.
    const QString chronyConf = QStringLiteral("port 123\n"
                                              "bindaddress %1\n"
                                              "local stratum 8\n"
                                              "allow 198.18.0.0/15\n"
                                              "cmdport 0\n"
                                              "pidfile %2chronyd.pid\n")
                                   .arg(kNtpAddress, w);
    if (!writeFile(w + QStringLiteral("chrony.conf"), chronyConf.toUtf8()))
        return fail(QStringLiteral("cannot write chrony.conf"));
    if (!m_net->start(m_server, logged({QStringLiteral("/usr/sbin/chronyd"), QStringLiteral("-f"),
                                        w + QStringLiteral("chrony.conf"), QStringLiteral("-d"), QStringLiteral("-x"),
                                        QStringLiteral("-u"), QStringLiteral("root")},
                                       w + QStringLiteral("chronyd.log"))))
        return fail(m_net->lastError());
    udp << kNtpAddress + QStringLiteral(":123");

    // This executable runs again as the DNS peer. It has no log file, so an error message from it
    // appears in the test's own output.
    if (!m_net->start(m_server, {selfPath(), QString::fromLatin1(kDnsPeerOption), kDnsAddress}))
        return fail(m_net->lastError());
    udp << kDnsAddress + QStringLiteral(":53");

    return waitForSockets(tcp, udp, 15000);
}

// The order matters: keys before the peers that load them, namespaces before the link, addresses
// and name files before the first peer. After a failure the half-built network stays until the
// destructor clears it.
bool TestBed::build()
{
    if (!m_work->isValid())
        return fail(QStringLiteral("no work directory"));
    QString pki;
    if (!ensurePki(&pki))
        return false;
    // The tls-auth key came later than the PKI: made beside it when missing.
    if (!QFile::exists(pki + QStringLiteral("/ta.key"))) {
        // The pid keeps programs that run side by side from writing to one staging file; the
        // rename then shows the key only when it is whole.
        const QString staging = pki + QStringLiteral("/ta.key.%1").arg(QCoreApplication::applicationPid());
        QString error;
        if (!runTool({QStringLiteral("openvpn"), QStringLiteral("--genkey"), QStringLiteral("secret"), staging},
                     &error))
            return fail(error);
        ::rename(QFile::encodeName(staging).constData(),
                 QFile::encodeName(pki + QStringLiteral("/ta.key")).constData());
    }
    m_client = m_net->addNamespace(QStringLiteral("cli"));
    m_server = m_net->addNamespace(QStringLiteral("srv"));
    if (m_client.isEmpty() || m_server.isEmpty())
        return fail(m_net->lastError());
    QString device;
    if (!m_net->addLink(m_client, kClientAddress + QStringLiteral("/24"), m_server, kVpnAddress + QStringLiteral("/24"),
                        nullptr, &device))
        return fail(m_net->lastError());
    for (const QString &address : {kCheckAddress, kProxyAddress, kNtpAddress, kDnsAddress}) {
        // exec() sets no error text when the command merely returns a nonzero code, hence the
        // separate message.
        if (m_net->exec(m_server, {QStringLiteral("ip"), QStringLiteral("addr"), QStringLiteral("add"),
                                   address + QStringLiteral("/24"), QStringLiteral("dev"), device})
            != 0)
            return fail(QStringLiteral("cannot add ") + address + QStringLiteral(" to ") + device);
    }
    const QByteArray hosts = QStringLiteral("127.0.0.1 localhost\n"
                                            "%1 %2\n%3 %4\n%5 %6\n%7 %8\n")
                                 .arg(kVpnAddress, kVpnName, kCheckAddress, kCheckName, kProxyAddress, kProxyName,
                                      kNtpAddress, kNtpName)
                                 .toUtf8();
    // The server side gets no test names: squid has to ask the DNS peer for vpn.e2e.test and
    // learns that it does not exist. The files must be in place before startPeers(), as ip netns
    // exec mounts them when it starts a command.
    if (!m_net->setHosts(m_client, hosts) || !m_net->setHosts(m_server, "127.0.0.1 localhost\n")
        || !m_net->setResolvConf(m_client, "nameserver " + kDnsAddress.toUtf8() + '\n')
        || !m_net->setResolvConf(m_server, "nameserver " + kDnsAddress.toUtf8() + '\n'))
        return fail(m_net->lastError());
    return startPeers(pki);
}

// This TestNetwork adds no namespaces. It only runs nft in those of the outer run, so destroying
// it leaves them in place.
Firewalls::Firewalls() : m_net(std::make_unique<TestNetwork>(kArea)) {}

Firewalls::~Firewalls() = default;

bool Firewalls::setClient(const QString &ruleset)
{
    return m_net->setFirewall(TestNetwork::insideNamespace(), ruleset);
}

bool Firewalls::setServer(const QString &ruleset)
{
    return m_net->setFirewall(qEnvironmentVariable(kServerVariable), ruleset);
}

// The server side is tried only once the client side has been cleared.
bool Firewalls::clear()
{
    return setClient(QString()) && setServer(QString());
}

QString Firewalls::error() const
{
    return m_net->lastError();
}

// Rules are tried in order, so loopback is let through before the drop. The DNS peer lies in the
// dropped range too; only names in the hosts file still resolve.
QString hostFirewallDropAll()
{
    return QStringLiteral("table inet vce2 { chain out { type filter hook output priority 0; policy accept;"
                          " oif lo accept; ip daddr 198.18.0.0/15 drop; }\n}");
}

QString hostFirewallProxyOnly()
{
    return QStringLiteral("table inet vce2 { chain out { type filter hook output priority 0; policy accept;"
                          " oif lo accept; ip daddr %1 tcp dport { %2, %3 } accept; ip daddr 198.18.0.0/15 drop; }\n}")
        .arg(kProxyAddress)
        .arg(kOpenProxyPort)
        .arg(kBasicProxyPort);
}

QString networkFirewallDrop(const QString &match)
{
    return QStringLiteral("table inet vce2 { chain in { type filter hook input priority 0; policy accept;"
                          " ip saddr %1 %2 drop; }\n}")
        .arg(kClientAddress, match);
}

QString networkFirewallDropAll()
{
    return networkFirewallDrop(QString());
}

// The TCP rule comes first because the second one matches TCP as well; the other way round a
// refused connection would get an ICMP error in place of a reset.
QString networkFirewallRejectAll()
{
    return QStringLiteral("table inet vce2 { chain in { type filter hook input priority 0; policy accept;"
                          " ip saddr %1 meta l4proto tcp reject with tcp reset;"
                          " ip saddr %1 reject with icmpx type port-unreachable; }\n}")
        .arg(kClientAddress);
}

// The accept names no destination address, so both OpenVPN and the check server stay reachable on
// 443. DNS over UDP is refused, so names outside the hosts file fail.
QString networkFirewallOnlyTcp443()
{
    return QStringLiteral("table inet vce2 { chain in { type filter hook input priority 0; policy accept;"
                          " ip saddr %1 tcp dport 443 accept;"
                          " ip saddr %1 meta l4proto tcp reject with tcp reset;"
                          " ip saddr %1 reject with icmpx type port-unreachable; }\n}")
        .arg(kClientAddress);
}

int main(int argc, char **argv, const std::function<int(int, char **)> &inner, int limitMs)
{
    // Must come first: the peer runs as root and without the inside variable, so further down it
    // would build another test network.
    if (argc > 2 && qstrcmp(argv[1], kDnsPeerOption) == 0)
        return runDnsPeer(argv[2]);
    if (!TestNetwork::isRoot() || !TestNetwork::insideNamespace().isEmpty())
        return inner(argc, argv);

    QCoreApplication app(argc, argv);
    TestBed bed;
    if (!bed.build()) {
        std::fprintf(stderr, "vce2: test network not built: %s\n", qPrintable(bed.error()));
        return 1;
    }
    QProcessEnvironment env;
    env.insert(QString::fromLatin1(kServerVariable), bed.serverNamespace());
    // Making a second TestNetwork cleans up again, but the bed's namespaces carry the pid of this
    // live process and are spared. The bed is destroyed only after the inner run has given its
    // result.
    TestNetwork runner(kArea);
    return runner.runSelfInside(bed.clientNamespace(), argc, argv, env, limitMs);
}

} // namespace vce2
