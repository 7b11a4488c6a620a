#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

#include "checkup/probes/Probe.h"
#include "components/TTimer.h"
#include "components/net/TWSocket.h"

// What the socket probes share: their own socket, their own time-out timer
// (at its standing ProbeWaits::kAnswerMs between uses), the receive buffer
// and the flags the socket's events set.
class SocketProbe : public Probe
{
public:
    int port() const { return m_port; }
    const QString &address() const { return m_address; }
    // The socket, for tests that look at what it saw.
    const TWSocket &socket() const { return m_socket; }

protected:
    SocketProbe(int port, const QString &address);

    // Closes the previous session, sets the peer and connects (a UDP socket
    // connects at once). Throws ESocketException for a faulty address.
    void openSession(const QString &proto, bool lineMode);
    void armTimeout();
    void disarmTimeout();
    // A fresh countdown of the current interval.
    void restartTimeout();
    // Sets packetTimeMs from `startNs` to now.
    void endReading(qint64 startNs);
    // Where an echo's wait stands: nothing while it goes on; once answered,
    // timed out or canceled, whether it passed, with the timer disarmed and
    // the packet time taken from `sentNs`.
    std::optional<bool> settle(bool answered, qint64 sentNs);
    // A datagram probe ended by the system before any answer: a refused
    // send, or an ICMP error on the socket.
    bool systemEnded() const;
    // The bytes of the latest receive contain "PONG!".
    bool latestReceiveHasPong() const;

    const int m_port;
    const QString m_address;
    TWSocket m_socket;
    TTimer m_timer;
    char m_buffer[1024] = {};
    qint32 m_received = 0;
    bool m_connected = false;
    quint16 m_connectError = 0; // of the latest OnSessionConnected
    bool m_timedOut = false;
    // While set, every arrival is kept whole in m_arrivals (one entry per
    // datagram, or the stream's pieces) instead of the buffer.
    bool m_collecting = false;
    QList<QByteArray> m_arrivals;
};

// The check server's echo over UDP: "PING?" CR LF, and a datagram whose
// line holds "PONG!" within ProbeWaits::kAnswerMs.
class UdpEchoProbe : public SocketProbe
{
public:
    UdpEchoProbe(int port, const QString &address) : SocketProbe(port, address) {}

protected:
    void begin() override;
    void step() override;

private:
    qint64 m_sent = 0;
};

// What a request over TCP does: connect, then send and wait for the answer
// (m_answering), then end with the line of its kind.
class TcpExchangeProbe : public SocketProbe
{
protected:
    using SocketProbe::SocketProbe;
    virtual void end(bool passed) = 0;
    bool m_answering = false;
};

// The check server's echo over TCP: connected within kAnswerMs, then any
// line back within a fresh kAnswerMs. A cancel is not looked at while
// connecting; the time-out bounds it.
class TcpEchoProbe : public TcpExchangeProbe
{
public:
    TcpEchoProbe(int port, const QString &address) : TcpExchangeProbe(port, address) {}

protected:
    void begin() override;
    void step() override;
    void end(bool passed) override;

private:
    qint64 m_sent = 0;
};

// An OpenVPN server's answer to the client's hard reset over TCP: connected
// within ProbeWaits::kOpenVpnMs, then the server's hard reset within a
// fresh countdown of the same length.
class OpenVpnTcpProbe : public TcpExchangeProbe
{
public:
    OpenVpnTcpProbe(int port, const QString &address) : TcpExchangeProbe(port, address) {}

protected:
    void begin() override;
    void step() override;
    void end(bool passed) override;
};
