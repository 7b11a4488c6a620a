#pragma once

#include <QDateTime>
#include <QString>
#include <array>
#include <chrono>
#include <stdexcept>

// Raised when the host cannot be looked up or a socket error occurs.
class ESntpException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// SNTP client: one 48-byte request (LI 0, version 3, mode 3, our transmit
// timestamp), one wait of ReceiveTimeout ms, no repeat, blocking the thread.
// Only datagrams from the server's address and Port are looked at. One that
// is shorter than 48 bytes, not mode 4 (server) or without our transmit
// timestamp as its origin timestamp is dropped and the wait goes on; one that
// carries our origin ends the wait: it counts when its leap indicator is not
// 3, its stratum 1..15 and its transmit timestamp non-zero, otherwise (a
// kiss-o'-death among them) no time is given.
class TIdSNTP
{
public:
    // The caller gives the wait for the answer (ReceiveTimeout).
    explicit TIdSNTP(int receiveTimeoutMs);
    ~TIdSNTP();

    QString Host = QStringLiteral("pool.ntp.org");
    quint16 Port = 123;
    int ReceiveTimeout;

    // The server's transmit time in local time, or an invalid QDateTime when
    // no valid answer came in time. Throws ESntpException on a failed lookup
    // or a socket error. Leaves the socket open until Disconnect().
    QDateTime DateTime();
    void Disconnect();
    bool Active() const;

    // The same query without blocking, for a caller that waits in its own
    // event loop and has looked the host up itself: StartQuery() sends the
    // request to `address` (host byte order) and Port and returns whether
    // it waits; false means it ended at once (a refused send). StepQuery()
    // reads what has arrived without blocking and returns true once the
    // query ended (an answer to our request, or ReceiveTimeout gone);
    // QueryTime() is then the time or invalid. While it waits, Descriptor()
    // is the socket to watch and MillisecondsLeft() the time left. Both
    // throw ESntpException where DateTime() does.
    bool StartQuery(quint32 address);
    // The same to an IPv6 address (network byte order).
    bool StartQuery6(const std::array<quint8, 16> &address);
    bool StepQuery();
    QDateTime QueryTime() const { return m_time; }
    qintptr Descriptor() const { return m_socket; }
    int MillisecondsLeft() const;
    // The caller's lookup of Host failed (a Windows Sockets number).
    void NoteLookupFailure(int wsaError, double elapsedMs);

    // How the latest DateTime() ended, kept until the next one.
    struct Trace
    {
        enum Outcome {
            None,
            Time,         // a valid time came
            NoAnswer,     // silence until ReceiveTimeout
            Unusable,     // an answer to our request without a time: failedCheck, kissCode
            LookupFailed, // the host's name did not resolve (errorNumber: Windows Sockets number)
            Refused,      // the local system or the network refused the exchange (errorNumber:
                          // EPERM/EACCES a firewall here, ECONNREFUSED a port unreachable,
                          // ENETUNREACH/EHOSTUNREACH no route)
            SocketError,  // anything else the system said (errorNumber)
        };
        Outcome outcome = None;
        int errorNumber = 0;
        QString failedCheck;
        QByteArray kissCode;
        double elapsedMs = -1;
        qint64 bytesSent = 0;
        qint64 bytesReceived = 0;
        quint32 address = 0; // the server's, host byte order; 0 before the lookup
        // The query went over IPv6, to address6.
        bool ipv6 = false;
        std::array<quint8, 16> address6{};
    };
    const Trace &trace() const { return m_trace; }

private:
    bool startQuery(int family, const void *server, int serverLength);
    void end(Trace::Outcome outcome, int error = 0);

    qintptr m_socket = -1; // the system socket; -1: none
    Trace m_trace;
    QDateTime m_time;
    quint64 m_transmit = 0;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_deadline;
};
