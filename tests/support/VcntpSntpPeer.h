#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A scripted SNTP server for tests: a UDP socket on a loopback address and
// port, served on its own thread because the client under test blocks the
// thread that calls it. For every request the script returns the datagrams
// to send back and which socket sends each: 0 is the listening socket, the
// others are extra sockets bound with addSender() (another address or port).
class VcntpSntpPeer
{
public:
    struct Reply
    {
        QByteArray bytes;
        int sender = 0;
    };
    using Script = std::function<QList<Reply>(const QByteArray &request)>;

    VcntpSntpPeer(const QString &address, quint16 port, Script script);
    ~VcntpSntpPeer();
    VcntpSntpPeer(const VcntpSntpPeer &) = delete;
    VcntpSntpPeer &operator=(const VcntpSntpPeer &) = delete;

    // Binds an extra socket; returns its sender index or -1. Call before start().
    int addSender(const QString &address, quint16 port);
    bool start();

    bool ok() const { return m_ok; }
    QString error() const { return m_error; }
    // The requests received so far, exactly as they came.
    QList<QByteArray> requests() const;

private:
    void serve();

    QList<int> m_sockets;
    Script m_script;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_requests;
    bool m_ok = false;
    QString m_error;
};

// An answer as a well-behaved server would give to `request`: LI 0, VN 3,
// mode 4, stratum 2, the request's transmit timestamp as origin, and
// `transmit` as the server's transmit timestamp.
QByteArray vcntpGoodAnswer(const QByteArray &request, quint64 transmit);
