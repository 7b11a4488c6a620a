#pragma once

#include <QString>
#include <QTemporaryDir>

// Debian's openvpn as a TCP server on a loopback address, with a throw-away
// PKI made by openssl, no tun device (--dev null) and optionally a tls-auth
// key, which makes it drop requests that carry no HMAC. Stopped by its PID in
// the destructor.
class OpenVpnServer
{
public:
    static bool available(); // openvpn and openssl are installed

    OpenVpnServer() = default;
    ~OpenVpnServer();
    OpenVpnServer(const OpenVpnServer &) = delete;
    OpenVpnServer &operator=(const OpenVpnServer &) = delete;

    // Starts the server and waits until it listens; false with lastError().
    bool start(const QString &address, quint16 port, bool tlsAuth = false);
    void stop();
    QString lastError() const { return m_error; }

private:
    bool makePki();

    QTemporaryDir m_dir;
    qint64 m_pid = 0;
    QString m_error;
};
