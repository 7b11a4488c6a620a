#include "tests/support/OpenVpnServer.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <sys/wait.h>

namespace {

bool run(const QString &program, const QStringList &args, const QString &dir, QString *error)
{
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(program, args);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        *error = program + u' ' + args.join(u' ') + QStringLiteral(": ")
                 + QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

// Whether address:port is bound in the network namespace of `pid` (several
// servers may share a port on different addresses).
bool listening(const QString &address, quint16 port, bool udp, qint64 pid)
{
    // An IPv6 address is in the tables of IPv6 sockets ("tcp6", "udp6").
    const bool ipv6 = address.contains(u':');
    QFile table(QStringLiteral("/proc/%1/net/%2%3")
                    .arg(pid)
                    .arg(udp ? QStringLiteral("udp") : QStringLiteral("tcp"), ipv6 ? QStringLiteral("6") : QString()));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The kernel prints the address as the 32-bit words it stores, each in
    // host byte order.
    QByteArray local;
    in6_addr bytes{};
    const int words = ipv6 ? 4 : 1;
    if (ipv6 && ::inet_pton(AF_INET6, address.toLatin1().constData(), &bytes) != 1)
        return false;
    for (int i = 0; i < words; ++i) {
        quint32 word = 0;
        if (ipv6)
            std::memcpy(&word, reinterpret_cast<const char *>(&bytes) + 4 * i, 4);
        else
            word = ::inet_addr(address.toLatin1().constData());
        local += QByteArray::number(word, 16).toUpper().rightJustified(8, '0');
    }
    local += ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0') + ' ';
    for (const QByteArray &line : table.readAll().split('\n')) {
        // "sl local_address rem_address st ...": state 0A is LISTEN; a bound
        // UDP socket shows 07.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && (fields[1] + ' ') == local && fields[3] == (udp ? "07" : "0A"))
            return true;
    }
    return false;
}

} // namespace

bool OpenVpnServer::available()
{
    return !QStandardPaths::findExecutable(QStringLiteral("openvpn")).isEmpty()
           && !QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty();
}

quint16 OpenVpnServer::freePort(bool udp)
{
    if (udp) {
        QUdpSocket s;
        s.bind(QHostAddress::LocalHost, 0);
        return s.localPort();
    }
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

OpenVpnServer::~OpenVpnServer()
{
    stop();
}

bool OpenVpnServer::makePki(Cert cert)
{
    const QString d = m_dir.path();
    const QStringList ec = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // A minimal CA for `openssl ca`, which alone can set a past start date.
    QFile config(m_dir.filePath(QStringLiteral("ca.cnf")));
    if (!config.open(QIODevice::WriteOnly)
        || config.write("[ca]\ndefault_ca = test\n[test]\ndatabase = index.txt\nnew_certs_dir = .\n"
                        "serial = serial\ndefault_md = sha256\npolicy = any\nunique_subject = no\n"
                        "[any]\ncommonName = supplied\n"
                        "[server]\nbasicConstraints = CA:FALSE\nkeyUsage = digitalSignature, keyAgreement\n"
                        "extendedKeyUsage = serverAuth\n"
                        "[plain]\nbasicConstraints = CA:FALSE\n")
               < 0)
        return false;
    config.close();
    QFile(m_dir.filePath(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
    QFile serial(m_dir.filePath(QStringLiteral("serial")));
    if (!serial.open(QIODevice::WriteOnly) || serial.write("1000\n") < 0)
        return false;
    serial.close();

    const auto makeCa = [&](const QString &name, const QString &cn) {
        return run(QStringLiteral("openssl"),
                   QStringList{"req", "-x509"} + ec
                       + QStringList{"-keyout", name + ".key", "-out", name + ".crt", "-days", "2", "-subj",
                                     "/CN=" + cn},
                   d, &m_error);
    };
    const bool otherCa = cert == Cert::OtherCa;
    const QString signer = otherCa ? QStringLiteral("other-ca") : QStringLiteral("ca");
    QStringList sign = {
        "ca",         "-batch",        "-notext",    "-config",       "ca.cnf",
        "-cert",      signer + ".crt", "-keyfile",   signer + ".key", "-in",
        "server.csr", "-out",          "server.crt", "-extensions",   cert == Cert::NoServerUsage ? "plain" : "server"};
    if (cert == Cert::Expired)
        sign << "-startdate"
             << "20200101000000Z"
             << "-enddate"
             << "20200201000000Z";
    else if (cert == Cert::NotYetValid)
        sign << "-startdate"
             << "20990101000000Z"
             << "-enddate"
             << "20990201000000Z";
    else
        sign << "-startdate" << QDateTime::currentDateTimeUtc().addDays(-1).toString(u"yyyyMMddHHmmss'Z'") << "-days"
             << "2";
    const QString cn = cert == Cert::OtherName ? QStringLiteral("other-server") : QStringLiteral("server");
    return makeCa(QStringLiteral("ca"), QStringLiteral("vpncheckup-test-ca"))
           && (!otherCa || makeCa(QStringLiteral("other-ca"), QStringLiteral("vpncheckup-other-ca")))
           && run(QStringLiteral("openssl"),
                  QStringList{"req"} + ec
                      + QStringList{"-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=" + cn},
                  d, &m_error)
           && run(QStringLiteral("openssl"), sign, d, &m_error)
           && run(QStringLiteral("openvpn"), {"--genkey", "secret", "ta.key"}, d, &m_error);
}

QString OpenVpnServer::tlsCryptV2ClientKeyPath() const
{
    return m_dir.filePath(QStringLiteral("v2client.key"));
}

QString OpenVpnServer::caPath() const
{
    return m_dir.filePath(QStringLiteral("ca.crt"));
}

QString OpenVpnServer::serverCertPath() const
{
    return m_dir.filePath(QStringLiteral("server.crt"));
}

QString OpenVpnServer::keyPath() const
{
    return m_dir.filePath(QStringLiteral("ta.key"));
}

QByteArray OpenVpnServer::log() const
{
    QFile log(m_dir.filePath(QStringLiteral("openvpn.log")));
    log.open(QIODevice::ReadOnly);
    return log.readAll();
}

bool OpenVpnServer::start(const QString &address, quint16 port, bool tlsAuth)
{
    Options options;
    options.wrap = tlsAuth ? Wrap::TlsAuth : Wrap::None;
    return start(address, port, options);
}

bool OpenVpnServer::start(const QString &address, quint16 port, const Options &options)
{
    if (!m_dir.isValid() || !makePki(options.cert))
        return false;
    const bool udp = options.proto == Proto::Udp;
    // On "::" the server takes both families: an IPv6 socket that also
    // takes IPv4 as mapped addresses (openvpn sets IPV6_V6ONLY off unless
    // told "bind ipv6only").
    const bool dualStack = address == u"::";
    const QString proto = udp ? (dualStack ? QStringLiteral("udp6") : QStringLiteral("udp"))
                              : (dualStack ? QStringLiteral("tcp6-server") : QStringLiteral("tcp-server"));
    QStringList args = {"--dev",        "null",   "--proto",       proto,
                        "--local",      address,  "--port",        QString::number(port),
                        "--tls-server", "--ca",   "ca.crt",        "--cert",
                        "server.crt",   "--key",  "server.key",    "--dh",
                        "none",         "--verb", udp ? "4" : "1", "--log",
                        "openvpn.log",  "--cd",   m_dir.path()};
    if (!options.serverPool.isEmpty()) {
        if (options.netns.isEmpty()) {
            m_error = QStringLiteral("server mode needs a namespace for its tun device");
            return false;
        }
        args[1] = QStringLiteral("tun");
        args << "--mode"
             << "server"
             << "--topology"
             << "subnet"
             << "--server" << options.serverPool << "255.255.255.0"
             << "--verify-client-cert"
             << "none"
             << "--script-security"
             << "2"
             << "--auth-user-pass-verify"
             << "/bin/false"
             << "via-env";
    }
    if (options.wrap == Wrap::TlsAuth)
        args << "--tls-auth"
             << "ta.key"
             << "0";
    if (options.wrap == Wrap::TlsCrypt)
        args << "--tls-crypt"
             << "ta.key";
    if (options.wrap == Wrap::TlsCryptV2) {
        if (!run(QStringLiteral("openvpn"), {"--genkey", "tls-crypt-v2-server", "v2server.key"}, m_dir.path(), &m_error)
            || !run(QStringLiteral("openvpn"),
                    {"--tls-crypt-v2", "v2server.key", "--genkey", "tls-crypt-v2-client", "v2client.key"}, m_dir.path(),
                    &m_error))
            return false;
        args << "--tls-crypt-v2"
             << "v2server.key";
    }
    if (!options.tlsVersionMax.isEmpty())
        args << "--tls-version-max" << options.tlsVersionMax;
    if (!options.authDigest.isEmpty())
        args << "--auth" << options.authDigest;
    // `ip netns exec` replaces itself with openvpn: the pid is the server's.
    const QString program = options.netns.isEmpty() ? QStringLiteral("openvpn") : QStringLiteral("ip");
    if (!options.netns.isEmpty())
        args = QStringList{QStringLiteral("netns"), QStringLiteral("exec"), options.netns, QStringLiteral("openvpn")}
               + args;
    if (!QProcess::startDetached(program, args, m_dir.path(), &m_pid) || m_pid <= 0) {
        m_error = QStringLiteral("cannot start openvpn");
        return false;
    }
    // Ready when the port listens. A trial connection would use up the one
    // client that a point-to-point server takes before it restarts.
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (listening(address, port, udp, m_pid))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("openvpn did not listen: ") + QString::fromLocal8Bit(log());
    stop();
    return false;
}

void OpenVpnServer::stop()
{
    if (m_pid > 0) {
        ::kill(pid_t(m_pid), SIGTERM);
        // startDetached double-forks, so the server is not our child: wait
        // for it to go away instead of reaping it.
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired() && ::kill(pid_t(m_pid), 0) == 0)
            QThread::msleep(20);
        if (::kill(pid_t(m_pid), 0) == 0)
            ::kill(pid_t(m_pid), SIGKILL);
        m_pid = 0;
    }
}

QByteArray OpenVpnServer::clientLog(const QStringList &arguments, int budgetMs)
{
    QTemporaryDir dir;
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    QFile file(credentials);
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write("test\ntest\n") != 10)
        return QByteArrayLiteral("cannot write the credentials");
    file.close();
    QProcess client;
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(QStringLiteral("openvpn"),
                 QStringList{"--client", "--dev", "null", "--nobind", "--auth-user-pass", credentials, "--auth-nocache",
                             "--verb", "3", "--connect-retry-max", "1", "--tls-exit"}
                     + arguments);
    if (!client.waitForStarted(5000))
        return QByteArrayLiteral("openvpn did not start");
    QByteArray log;
    QElapsedTimer clock;
    clock.start();
    while (!log.contains("VERIFY OK: depth=0") && !log.contains("VERIFY ERROR") && !log.contains("X509NAME ERROR")
           && clock.elapsed() < budgetMs && client.state() != QProcess::NotRunning) {
        client.waitForReadyRead(250);
        log += client.readAll();
    }
    log += client.readAll();
    client.kill();
    client.waitForFinished(5000);
    return log;
}
