#pragma once

#include <QString>

#include "components/net/SystemSockets.h"

// Asks one name server directly, over UDP, for a name's A record, without
// waiting on this thread: start() sends, step() looks once whether the
// answer, a port unreachable or the deadline has come. The system's lookup
// reports a failure answer (SERVFAIL, REFUSED) and a name server that is not
// there alike; this tells them apart, so a reason never claims an answer
// that did not come.
class ResolverQuestion
{
public:
    enum class Ending {
        Pending,
        Answered,    // rcode() says what the server answered
        Unreachable, // a port unreachable came back: nothing listens there
        Silent,      // nothing came back within the wait
        NotAsked     // the question could not be sent (error() says why)
    };

    ResolverQuestion() = default;
    ~ResolverQuestion();
    ResolverQuestion(const ResolverQuestion &) = delete;
    ResolverQuestion &operator=(const ResolverQuestion &) = delete;

    // The first IPv4 name server the system's resolver asks: the first
    // "nameserver" of /etc/resolv.conf; empty where there is none, and on
    // Windows, whose resolver settings are not read here.
    static QString systemNameServer();

    void start(const QString &server, const QString &name, int waitMs, quint16 port = 53);
    Ending step();
    Ending ending() const { return m_ending; }
    int rcode() const { return m_rcode; }
    const QString &server() const { return m_server; }
    // The question's socket while it waits (for a notifier that wakes the
    // waiting loop); -1 otherwise.
    qintptr descriptor() const { return m_socket == netio::sys::kNoSocket ? qintptr(-1) : qintptr(m_socket); }
    const QString &error() const { return m_error; }

private:
    void close();

    netio::sys::Socket m_socket = netio::sys::kNoSocket;
    QString m_server;
    quint16 m_id = 0;
    qint64 m_deadlineNs = 0;
    Ending m_ending = Ending::Pending;
    int m_rcode = -1;
    QString m_error;
};
