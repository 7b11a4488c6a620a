#pragma once

// A real squid (Debian's package) on 127.0.0.1, with its configuration,
// password files, logs and working directory in a temporary directory.
// Three ports: "open" lets CONNECT through without authentication, "auth"
// asks for the configured scheme, "deny" refuses every CONNECT (403).
// Started once per test program (squid takes a moment) and stopped by its
// process id; squid's own helpers end when their pipes close.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

class VcHttpSquid
{
public:
    enum class Scheme { Basic, Digest, Ntlm, Negotiate };

    static constexpr const char *kUser = "vchpuser";
    static constexpr const char *kPassword = "vchp secret";

    explicit VcHttpSquid(Scheme scheme) : m_scheme(scheme) {}

    ~VcHttpSquid() { stop(); }

    static QString executable()
    {
        return QStandardPaths::findExecutable(QStringLiteral("squid"),
                                              {QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")});
    }

    // Empty on success, else what went wrong (with squid's log tail).
    QString start()
    {
        if (executable().isEmpty())
            return QStringLiteral("squid is not installed (Debian package squid)");
        if (!m_dir.isValid())
            return QStringLiteral("no temporary directory");
        const QString dir = m_dir.path();
        // squid started as root runs as "proxy": it must read the files
        // and write the logs here.
        QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                       | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                       | QFileDevice::ExeOther);
        m_openPort = freePort();
        m_authPort = freePort();
        m_denyPort = freePort();
        if (!m_openPort || !m_authPort || !m_denyPort)
            return QStringLiteral("no free port");

        QString htpasswdLine;
        if (m_scheme == Scheme::Basic) {
            QProcess openssl;
            openssl.start(QStringLiteral("openssl"),
                          {QStringLiteral("passwd"), QStringLiteral("-apr1"), QStringLiteral("-salt"),
                           QStringLiteral("vchpsalt"), QString::fromLatin1(kPassword)});
            if (!openssl.waitForFinished(10000) || openssl.exitCode() != 0)
                return QStringLiteral("openssl passwd failed (Debian package openssl)");
            htpasswdLine = QString::fromLatin1(kUser) + QLatin1Char(':')
                           + QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
        }
        writeFile(QStringLiteral("htpasswd"), htpasswdLine.toLatin1() + '\n');
        writeFile(QStringLiteral("digest.passwd"), QByteArray(kUser) + ':' + kPassword + '\n');
        for (const char *log : {"access.log", "cache.log"}) {
            writeFile(QString::fromLatin1(log), {});
            giveToProxyUser(dir + QLatin1Char('/') + QString::fromLatin1(log));
        }

        QByteArray conf;
        conf += "http_port 127.0.0.1:" + QByteArray::number(m_openPort) + " name=open\n";
        conf += "http_port 127.0.0.1:" + QByteArray::number(m_authPort) + " name=auth\n";
        conf += "http_port 127.0.0.1:" + QByteArray::number(m_denyPort) + " name=deny\n";
        conf += "pid_filename none\n"
                "cache_effective_user proxy\n"
                "cache deny all\n"
                "cache_mem 8 MB\n"
                "cache_store_log none\n"
                "visible_hostname vchp-squid\n"
                "pinger_enable off\n"
                "shutdown_lifetime 0 seconds\n"
                "dns_nameservers 127.0.0.1\n" // no name is ever looked up; never ask off the machine
                "netdb_filename none\n";
        conf += "access_log stdio:" + dir.toLocal8Bit() + "/access.log\n";
        conf += "cache_log " + dir.toLocal8Bit() + "/cache.log\n";
        conf += "coredump_dir " + dir.toLocal8Bit() + "\n";
        switch (m_scheme) {
        case Scheme::Basic:
            conf += "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + dir.toLocal8Bit()
                    + "/htpasswd\n"
                      "auth_param basic children 2\n"
                      "auth_param basic realm vchp\n";
            break;
        case Scheme::Digest:
            conf += "auth_param digest program /usr/lib/squid/digest_file_auth " + dir.toLocal8Bit()
                    + "/digest.passwd\n"
                      "auth_param digest children 2\n"
                      "auth_param digest realm vchp\n";
            break;
        case Scheme::Ntlm:
            conf += "auth_param ntlm program /usr/lib/squid/ntlm_fake_auth\n"
                    "auth_param ntlm children 2\n";
            break;
        case Scheme::Negotiate:
            // Kerberos only. squid offers the scheme from its configuration;
            // the helper is asked only when a client answers, so no KDC and
            // no keytab are needed to see the 407 a VPN client cannot answer.
            conf += "auth_param negotiate program /usr/lib/squid/negotiate_kerberos_auth -s GSS_C_NO_NAME\n"
                    "auth_param negotiate children 1 startup=0 idle=0\n"
                    "auth_param negotiate keep_alive on\n";
            break;
        }
        conf += "acl openPort myportname open\n"
                "acl denyPort myportname deny\n"
                "acl authed proxy_auth REQUIRED\n"
                "http_access deny denyPort\n"
                "http_access allow openPort\n"
                "http_access allow authed\n"
                "http_access deny all\n";
        writeFile(QStringLiteral("squid.conf"), conf);

        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setWorkingDirectory(dir);
        m_process.start(executable(),
                        {QStringLiteral("-N"), QStringLiteral("-f"), dir + QStringLiteral("/squid.conf")});
        if (!m_process.waitForStarted(5000))
            return QStringLiteral("squid did not start: ") + m_process.errorString();

        // Ready once all three ports accept.
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 20000) {
            if (m_process.state() != QProcess::Running)
                return QStringLiteral("squid ended at start-up:\n") + logTail();
            if (accepts(m_openPort) && accepts(m_authPort) && accepts(m_denyPort))
                return {};
            QTest::qWait(100);
        }
        return QStringLiteral("squid did not open its ports within 20 s:\n") + logTail();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate(); // SIGTERM to its pid
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    QString openPort() const { return QString::number(m_openPort); }
    QString authPort() const { return QString::number(m_authPort); }
    QString denyPort() const { return QString::number(m_denyPort); }

    QString logTail() const
    {
        QFile f(m_dir.path() + QStringLiteral("/cache.log"));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(f.readAll().right(2000));
    }

private:
    static quint16 freePort()
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 0;
        return probe.serverPort();
    }

    static bool accepts(quint16 port)
    {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        const bool up = s.waitForConnected(200);
        s.abort();
        return up;
    }

    static void giveToProxyUser(const QString &path)
    {
        if (::geteuid() != 0)
            return; // squid then runs as us
        const passwd *pw = ::getpwnam("proxy");
        if (pw && ::chown(path.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0)
            qWarning("cannot hand %s to the proxy user; squid will say why it cannot log", qPrintable(path));
    }

    void writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile f(m_dir.path() + QLatin1Char('/') + name);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(bytes);
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                         | QFileDevice::ReadOther);
    }

    Scheme m_scheme;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_openPort = 0;
    quint16 m_authPort = 0;
    quint16 m_denyPort = 0;
};
