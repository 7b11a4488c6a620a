#pragma once

#include <QString>
#include <QTemporaryDir>

// Debian's openvpn as a TCP or UDP server on a loopback address, with a
// throw-away PKI made by openssl, no tun device (--dev null) and optionally a
// tls-auth key (key-direction 0 at the server) or a tls-crypt key, either of
// which makes it drop requests that are not signed with that key. The key is
// made by `openvpn --genkey secret` in the server's own temporary folder
// (keyPath()). Stopped by its PID in the destructor.
class OpenVpnServer
{
public:
    static bool available(); // openvpn and openssl are installed

    OpenVpnServer() = default;
    ~OpenVpnServer();
    OpenVpnServer(const OpenVpnServer &) = delete;
    OpenVpnServer &operator=(const OpenVpnServer &) = delete;

    enum class Proto { Tcp, Udp };
    enum class Wrap { None, TlsAuth, TlsCrypt };
    struct Options
    {
        Proto proto = Proto::Tcp;
        Wrap wrap = Wrap::None;
        QString authDigest; // tls-auth HMAC digest; empty: OpenVPN's SHA1
        QString netns;      // run in this network namespace; empty: this process's
    };

    // Starts the server and waits until it listens (TCP) or its socket is
    // bound (UDP); false with lastError().
    bool start(const QString &address, quint16 port, bool tlsAuth = false);
    bool start(const QString &address, quint16 port, const Options &options);
    // The static key of tls-auth or tls-crypt, once started.
    QString keyPath() const;
    // What the server logged so far (verb 4: every dropped packet says why).
    QByteArray log() const;
    void stop();
    QString lastError() const { return m_error; }

private:
    bool makePki();

    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    QString m_error;
};
