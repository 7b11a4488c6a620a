#pragma once

#include <QString>
#include <QTemporaryDir>

// Debian's openvpn as a TCP or UDP server on a loopback address, with a
// throw-away PKI made by openssl, no tun device (--dev null) and optionally a
// tls-auth key (key-direction 0 at the server) or a tls-crypt key, either of
// which makes it drop requests that are not signed with that key. The key is
// made by `openvpn --genkey secret` in the server's own temporary folder
// (keyPath()). Stopped by its PID in the destructor.
//
// The PKI is made with `openssl ca`, so the server's certificate can be
// the good one (CN=server, TLS server key usage, valid now, signed by the
// CA at caPath()) or one that a client must refuse.
class OpenVpnServer
{
public:
    static bool available(); // openvpn and openssl are installed
    // A loopback port free at the moment, for a UDP or a TCP server.
    static quint16 freePort(bool udp);

    OpenVpnServer() = default;
    ~OpenVpnServer();
    OpenVpnServer(const OpenVpnServer &) = delete;
    OpenVpnServer &operator=(const OpenVpnServer &) = delete;

    enum class Proto { Tcp, Udp };
    enum class Wrap { None, TlsAuth, TlsCrypt, TlsCryptV2 };
    enum class Cert {
        Valid,         // CN=server, serverAuth, valid from yesterday for two days
        Expired,       // valid in 2020 only
        NotYetValid,   // valid from 2099 on
        OtherCa,       // signed by another CA than caPath()'s
        NoServerUsage, // no extended key usage at all
        OtherName      // CN=other-server
    };
    struct Options
    {
        Cert cert = Cert::Valid;
        QString tlsVersionMax; // "1.2": the server speaks no later TLS
        Proto proto = Proto::Tcp;
        Wrap wrap = Wrap::None;
        QString authDigest; // tls-auth HMAC digest; empty: OpenVPN's SHA1
        QString netns;      // run in this network namespace; empty: this process's
        // Server mode (--mode server) instead of point-to-point: many clients
        // at once, each with its own TLS session, as a VPN gateway takes
        // them. Its tun device lives in `netns` (required) with this /24 as
        // the clients' pool, e.g. "198.18.99.0"; no client certificate is
        // asked for and every user name is refused. Empty: point-to-point.
        QString serverPool{};
    };

    // Starts the server and waits until it listens (TCP) or its socket is
    // bound (UDP); false with lastError(). On "::" it serves both families
    // on one socket (proto udp6 or tcp6-server, IPv4 as mapped addresses).
    bool start(const QString &address, quint16 port, bool tlsAuth = false);
    bool start(const QString &address, quint16 port, const Options &options);
    // The static key of tls-auth or tls-crypt, once started.
    QString keyPath() const;
    // With Wrap::TlsCryptV2: a client key made from the server's key by
    // `openvpn --genkey tls-crypt-v2-client`.
    QString tlsCryptV2ClientKeyPath() const;
    // The CA a client's profile names (the server's own unless Cert::OtherCa).
    QString caPath() const;
    // The server's own certificate (PEM), for a test's truth about it.
    QString serverCertPath() const;
    // What the server logged so far (verb 4: every dropped packet says why).
    QByteArray log() const;
    void stop();
    QString lastError() const { return m_error; }

    // The openvpn client as a test's truth about a server's certificate:
    // `arguments` name its remote, proto, CA and checks; a user name stands
    // in for a certificate of its own (it checks the server's before it
    // would send either). Its log until it verified or refused the
    // certificate, ended, or `budgetMs` passed; killed before this returns.
    static QByteArray clientLog(const QStringList &arguments, int budgetMs);

private:
    bool makePki(Cert cert);

    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    QString m_error;
};
