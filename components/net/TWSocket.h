#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <stdexcept>

class QSocketNotifier;

// Raised by Connect/Close/Send for faults of the settings themselves: an empty
// Addr, an Addr that is neither a dotted IPv4 address nor a resolvable name,
// a property changed while a session is open. The text says what to fix.
class ESocketException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The asynchronous probe socket (TCP or UDP) on the thread that owns it.
// Addr is a dotted IPv4 address or a name (resolved for IPv4), or an IPv6
// address literal ("2001:db8::1", no brackets), which makes the session
// IPv6; LocalAddr is then an IPv6 address or the default "0.0.0.0" (any).
//
// Promises:
// - Events run only while that thread processes events, except that
//   OnSessionClosed runs inside Close() when a session existed and
//   OnSessionConnected (ErrCode 0) runs inside a UDP Connect().
// - TCP Connect() returns at once; the outcome comes as OnSessionConnected.
//   A failed attempt raises OnSessionConnected with a non-zero ErrCode and then
//   OnSessionClosed, both within one dispatch.
// - A connect or send that the local system refuses (firewall, no route:
//   EPERM, EACCES, ENETUNREACH, EHOSTUNREACH) raises no exception: a TCP connect
//   then fails as above, a send returns -1 and nothing more happens.
// - UDP sockets are connected to Addr:Port, so only datagrams from that peer
//   are received; a port-unreachable report is treated as silence.
// - LineMode: gathered bytes are handed over one complete line (ending in
//   LineEnd) per OnDataAvailable; a line longer than the receive limit comes
//   in pieces by further events; bytes without LineEnd raise no event.
//   Held bytes beyond LineLimit without a line end are dropped, and with
//   them the rest of that line up to its line end (netio::LineSplitter), so
//   no handler ever sees the head and tail of an overlong line joined.
//   LineMode, LineEnd and LineLimit are taken when Connect() starts a session.
//   Bytes still held when the session ends are dropped.
// - Without LineMode every arrival raises OnDataAvailable; Receive() yields
//   at most `limit` bytes and what is left raises a further event.
// - A data handler that does not call Receive() gets no further event until
//   more bytes arrive (as Winsock's FD_READ): nothing spins on unread data.
// - The destructor ends a session without raising events.
// ErrCode values are errno numbers (0 for none), truncated to 16 bits.
class TWSocket : public QObject
{
    Q_OBJECT
public:
    using Event = std::function<void(TWSocket *sender, quint16 errCode)>;

    explicit TWSocket(QObject *parent = nullptr);
    ~TWSocket() override;

    // Proto, Addr and Port can be changed only while no session exists.
    QString Proto() const { return m_proto; }
    void setProto(const QString &proto);
    QString Addr() const { return m_addr; }
    void setAddr(const QString &addr);
    QString Port() const { return m_port; }
    void setPort(const QString &port);

    bool LineMode = false;
    QByteArray LineEnd = QByteArrayLiteral("\r\n");
    int LineLimit = 400;
    QString LocalAddr = QStringLiteral("0.0.0.0");
    QString LocalPort = QStringLiteral("0");
    bool TcpNoDelay = true; // TCP_NODELAY: a small request leaves at once

    Event OnDataAvailable;
    Event OnSessionConnected;
    Event OnSessionClosed;

    void Close();
    void Connect();
    // Text in the ANSI code page (Latin-1 here) plus LineEnd, as one write.
    int SendLine(const QString &text);
    int Send(const QByteArray &bytes);
    // Copies at most `limit` bytes to `target`; returns the count or -1.
    int Receive(char *target, int limit);

    bool sessionExists() const;
    // The local end of the session as the system bound it (for UDP, the
    // address the route to the peer chose at Connect()); empty while no
    // session exists.
    QString GetXAddr() const;
    QString GetXPort() const;

    // What the system and the peer did since the latest Connect(), kept after
    // the session ends (until the next Connect()), so a probe can say why it
    // ended as it did. Error numbers are errno values.
    struct Trace
    {
        bool connected = false;  // TCP: the connection was made
        int connectError = 0;    // TCP: why the connection attempt failed
        int sendError = 0;       // the first send the system refused
        int receiveError = 0;    // UDP: an ICMP error reported on the socket (ECONNREFUSED: port unreachable)
        bool peerClosed = false; // TCP: the far side ended the stream (FIN or reset)
        int closeError = 0;      // TCP: the error the stream ended with (ECONNRESET), 0 for a FIN
        qint64 bytesSent = 0;
        qint64 bytesReceived = 0;
        QByteArray firstBytes; // the first up to 16 bytes that arrived
        // TCP, read while connecting: the system retransmitted the SYN but
        // every (re)transmission was refused by this computer (its firewall
        // dropped it on the way out), as opposed to silence on the network.
        bool synRefusedLocally = false;
        // When the system or the peer first said something that decides a
        // probe (a failed connect or send, an ICMP error, the first bytes,
        // the close): std::chrono::steady_clock in nanoseconds, 0: not yet.
        qint64 decidedAtNs = 0;
        void decide(); // notes the moment, once
    };
    // The trace so far; while a TCP connection is still being made this also
    // reads the system's counters for synRefusedLocally.
    Trace trace() const;

private:
    struct Private;
    Private *d;
    QString m_proto = QStringLiteral("tcp");
    QString m_addr;
    QString m_port;
};
