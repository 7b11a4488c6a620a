#pragma once

#include <QDateTime>
#include <QString>
#include <stdexcept>

// Raised when the host cannot be looked up or a socket error occurs.
class ESntpException : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// SNTP client: one 48-byte request (LI 0, version 3, mode 3, our transmit
// timestamp), one wait of ReceiveTimeout ms, no repeat, blocking the thread.
// An answer counts only when it comes from the server's address and Port, is
// at least 48 bytes, has mode 4 (server), leap indicator not 3, stratum 1..15,
// our transmit timestamp as its origin timestamp and a non-zero transmit
// timestamp.
class TIdSNTP
{
public:
    TIdSNTP();
    ~TIdSNTP();

    QString Host = QStringLiteral("pool.ntp.org");
    quint16 Port = 123;
    int ReceiveTimeout = 1000;

    // The server's transmit time in local time, or an invalid QDateTime when
    // no valid answer came in time. Throws ESntpException on a failed lookup
    // or a socket error. Leaves the socket open until Disconnect().
    QDateTime DateTime();
    void Disconnect();
    bool Active() const;

private:
    int m_socket = -1;
};
