#pragma once

#include <QByteArray>
#include <QtGlobal>

// Plain blocking-style peers (BSD sockets, Winsock on Windows) on 127.0.0.1 for socket tests: they never
// need the event loop, so a test can act as the far side while the socket
// under test sees no event until the test pumps. Every wait is bounded.
namespace VcsockPeer {

class Fd
{
public:
    // A system socket (a Windows SOCKET fits); -1: none.
    explicit Fd(qintptr fd = -1) : m_fd(fd) {}
    ~Fd();
    Fd(Fd &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    Fd &operator=(Fd &&other) noexcept;
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    qintptr get() const { return m_fd; }
    bool valid() const { return m_fd != -1; }
    void reset(qintptr fd = -1);

private:
    qintptr m_fd;
};

// A TCP listener / UDP socket bound to 127.0.0.1:0; *port gets the port.
Fd tcpListener(quint16 *port);
Fd udpSocket(quint16 *port, quint32 address = 0x7f000001);
// Binds a socket made elsewhere (e.g. TestNetwork::openSocketIn) to
// address:0; *port gets the port. Invalid Fd on failure.
Fd bindTo(Fd fd, quint32 address, quint16 *port);
// A port on 127.0.0.1 where nothing listens: bound (so no one else takes it)
// but not listening, so a SYN to it is answered with a reset.
Fd closedTcpPort(quint16 *port);
// Accepts one connection within timeoutMs; invalid Fd if none.
Fd acceptWithin(const Fd &listener, int timeoutMs);
bool sendAll(const Fd &fd, const QByteArray &bytes);
bool sendTo(const Fd &fd, quint16 port, const QByteArray &bytes, quint32 address = 0x7f000001);
// Waits up to timeoutMs for data; returns what one recv() gave (empty: none).
QByteArray receiveWithin(const Fd &fd, int timeoutMs, quint16 *fromPort = nullptr);
// Reads a stream until `size` bytes came or timeoutMs passed.
QByteArray receiveExactly(const Fd &fd, qsizetype size, int timeoutMs);

} // namespace VcsockPeer
