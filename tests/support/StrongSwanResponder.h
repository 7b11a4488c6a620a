#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTemporaryDir>

class TestNetwork;

// strongSwan's charon as an IKEv2 responder on UDP 500 and 4500 inside a
// test namespace, with its own strongswan.conf and swanctl.conf in a
// temporary folder. Each connection answers on its own loopback address of
// the namespace (127.0.0.2, ...), so one daemon offers several proposal
// sets. charon's pid file path is fixed (/run/charon.pid), so it runs in a
// mount namespace of its own with a private /run: it never meets another
// charon on this machine. Started and stopped by its PID through the
// TestNetwork it was given.
class StrongSwanResponder
{
public:
    struct Connection
    {
        QString localAddress; // where the connection answers, e.g. 127.0.0.2
        QString proposals;    // swanctl's syntax, e.g. "aes128-sha256-modp2048"
        // swanctl's fragmentation option ("yes", "no", ...); empty: charon's
        // default, which is yes.
        QString fragmentation{};
    };

    static bool available(); // charon, swanctl and unshare are installed

    explicit StrongSwanResponder(TestNetwork &network) : m_network(network) {}
    ~StrongSwanResponder();
    StrongSwanResponder(const StrongSwanResponder &) = delete;
    StrongSwanResponder &operator=(const StrongSwanResponder &) = delete;

    // Starts charon in `ns` and waits until it has loaded every connection;
    // false with lastError(). cookieThreshold: half-open SAs (in all and
    // from one address) from which on charon asks for a COOKIE (0: never).
    bool start(const QString &ns, const QList<Connection> &connections, int cookieThreshold = 0);
    void stop();
    QByteArray log() const;
    QString lastError() const { return m_error; }

private:
    TestNetwork &m_network;
    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    QString m_error;
};
