#include "tests/support/StrongSwanResponder.h"

#include "tests/support/TestNetwork.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

const QString kCharon = QStringLiteral("/usr/lib/ipsec/charon");
const QString kSwanctl = QStringLiteral("/usr/sbin/swanctl");

bool writeFile(const QString &path, const QByteArray &text)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

bool StrongSwanResponder::available()
{
    return QFile::exists(kCharon) && QFile::exists(kSwanctl)
           && !QStandardPaths::findExecutable(QStringLiteral("unshare")).isEmpty();
}

StrongSwanResponder::~StrongSwanResponder()
{
    stop();
}

QByteArray StrongSwanResponder::log() const
{
    QFile f(m_dir.filePath(QStringLiteral("charon.log")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool StrongSwanResponder::start(const QString &ns, const QList<Connection> &connections, int cookieThreshold)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString dir = m_dir.path();
    // Only the plugins an IKE_SA_INIT responder needs; openssl brings
    // AES-CBC/GCM, SHA-2, MODP and ECP groups. Half-open SAs from one
    // address are neither blocked nor asked for a cookie (charon asks from
    // the third on by default), so a test may send several requests.
    QByteArray conf = "charon {\n"
                      "  port = 500\n"
                      "  port_nat_t = 4500\n"
                      "  load = random nonce openssl pem pkcs1 x509 pubkey kernel-netlink socket-default vici\n"
                      "  block_threshold = 1000\n"
                      "  init_limit_half_open = 0\n";
    const QByteArray threshold = QByteArray::number(cookieThreshold > 0 ? cookieThreshold : 1000);
    conf += "  cookie_threshold = " + threshold + "\n  cookie_threshold_ip = " + threshold + "\n";
    conf += "  plugins {\n    vici {\n      socket = unix://" + dir.toLocal8Bit()
            + "/charon.vici\n    }\n  }\n"
              "  filelog {\n    test {\n      path = "
            + dir.toLocal8Bit()
            + "/charon.log\n      default = 1\n      ike = 2\n      cfg = 2\n      enc = 2\n"
              "      flush_line = yes\n    }\n  }\n"
              "  syslog {\n    daemon {\n      default = -1\n    }\n  }\n"
              "  start-scripts {\n    conns = "
            + kSwanctl.toLocal8Bit() + " --load-conns --uri unix://" + dir.toLocal8Bit() + "/charon.vici --file "
            + dir.toLocal8Bit() + "/swanctl.conf\n  }\n}\n";
    QByteArray swanctl = "connections {\n";
    for (qsizetype i = 0; i < connections.size(); ++i) {
        swanctl += "  c" + QByteArray::number(i) + " {\n    local_addrs = " + connections[i].localAddress.toLatin1()
                   + "\n    proposals = " + connections[i].proposals.toLatin1()
                   + (connections[i].fragmentation.isEmpty()
                          ? QByteArray()
                          : "\n    fragmentation = " + connections[i].fragmentation.toLatin1())
                   + "\n    local {\n      auth = psk\n    }\n    remote {\n      auth = psk\n    }\n  }\n";
    }
    swanctl += "}\n";
    if (!writeFile(m_dir.filePath(QStringLiteral("strongswan.conf")), conf)
        || !writeFile(m_dir.filePath(QStringLiteral("swanctl.conf")), swanctl)) {
        m_error = QStringLiteral("cannot write the configuration");
        return false;
    }
    // env, unshare and sh each replace themselves, so the pid is charon's.
    m_pid = m_network.start(
        ns, {QStringLiteral("env"), QStringLiteral("STRONGSWAN_CONF=") + dir + QStringLiteral("/strongswan.conf"),
             QStringLiteral("unshare"), QStringLiteral("--mount"), QStringLiteral("--propagation"),
             QStringLiteral("private"), QStringLiteral("sh"), QStringLiteral("-c"),
             QStringLiteral("mount -t tmpfs tmpfs /run && exec %1 2>>%2/charon.err").arg(kCharon, dir)});
    if (m_pid <= 0) {
        m_error = QStringLiteral("cannot start charon: ") + m_network.lastError();
        return false;
    }
    const QByteArray loaded = "successfully loaded " + QByteArray::number(connections.size()) + " connections";
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (log().contains(loaded))
            return true;
        QThread::msleep(50);
    }
    QFile err(m_dir.filePath(QStringLiteral("charon.err")));
    err.open(QIODevice::ReadOnly);
    m_error = QStringLiteral("charon did not load its connections: ") + QString::fromLocal8Bit(log().right(2000))
              + QString::fromLocal8Bit(err.readAll().right(1000));
    stop();
    return false;
}

void StrongSwanResponder::stop()
{
    if (m_pid > 0) {
        m_network.stop(m_pid);
        m_pid = 0;
    }
}
