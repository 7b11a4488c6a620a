#pragma once

// A proxy that misbehaves on purpose: it listens on 127.0.0.1 port 0,
// records every byte each connection sends, cuts the bytes into requests at
// the empty line, and answers each request as the test's script says.
// Everything runs on the test's thread, so it serves while the client under
// test pumps events.

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <functional>
#include <memory>

struct VcHttpReply
{
    QByteArray bytes;        // sent as the answer
    bool closeAfter = false; // close the connection once sent
    bool bytewise = false;   // one byte per write, a millisecond apart
    bool closeWithoutAnswer = false;
};

class VcHttpScriptedProxy
{
public:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QByteArray received; // every byte the client sent
        QByteArray pending;  // bytes not yet cut into a request
        QList<QByteArray> requests;
        QHostAddress peer;
        bool closedByPeer = false;
        QList<VcHttpReply> queue; // replies not yet sent
        bool sending = false;     // a byte-by-byte reply is under way
    };

    // (connection index, request index on that connection, request) → reply.
    // Return an empty reply with no flags to stay silent.
    using Script = std::function<VcHttpReply(int connection, int request, const QByteArray &bytes)>;

    explicit VcHttpScriptedProxy(Script script) : m_script(std::move(script))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    ~VcHttpScriptedProxy()
    {
        for (auto &c : m_connections) {
            if (c->socket)
                c->socket->abort();
        }
    }

    bool listening() const { return m_server.isListening(); }
    QString port() const { return QString::number(m_server.serverPort()); }
    int connectionCount() const { return int(m_connections.size()); }
    const Connection &connection(int i) const { return *m_connections.at(i); }
    int requestCount() const
    {
        int n = 0;
        for (const auto &c : m_connections)
            n += int(c->requests.size());
        return n;
    }
    QList<QByteArray> allRequests() const
    {
        QList<QByteArray> all;
        for (const auto &c : m_connections)
            all += c->requests;
        return all;
    }

private:
    void accept()
    {
        while (QTcpSocket *s = m_server.nextPendingConnection()) {
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto c = std::make_shared<Connection>();
            c->socket = s;
            c->peer = s->peerAddress();
            const int index = int(m_connections.size());
            m_connections.append(c);
            QObject::connect(s, &QTcpSocket::readyRead, s, [this, c, index] { read(*c, index); });
            QObject::connect(s, &QTcpSocket::disconnected, s, [c] { c->closedByPeer = true; });
        }
    }

    void read(Connection &c, int index)
    {
        const QByteArray bytes = c.socket->readAll();
        c.received += bytes;
        c.pending += bytes;
        qsizetype end;
        while ((end = c.pending.indexOf("\r\n\r\n")) >= 0) {
            const QByteArray request = c.pending.left(end + 4);
            c.pending.remove(0, end + 4);
            c.requests.append(request);
            reply(c, m_script(index, int(c.requests.size()) - 1, request));
        }
    }

    // Replies leave in order: a reply sent byte by byte finishes before the
    // next one starts, as on a real connection.
    void reply(Connection &c, const VcHttpReply &r)
    {
        c.queue.append(r);
        send(c);
    }

    void send(Connection &c)
    {
        QPointer<QTcpSocket> s = c.socket;
        while (s && !c.sending && !c.queue.isEmpty()) {
            const VcHttpReply r = c.queue.takeFirst();
            if (r.closeWithoutAnswer) {
                s->disconnectFromHost();
                return;
            }
            if (!r.bytewise) {
                s->write(r.bytes);
                s->flush();
                if (r.closeAfter)
                    s->disconnectFromHost();
                continue;
            }
            c.sending = true;
            auto timer = new QTimer(s);
            auto offset = std::make_shared<qsizetype>(0);
            Connection *conn = &c;
            QObject::connect(timer, &QTimer::timeout, s, [this, conn, s, timer, offset, r] {
                if (*offset < r.bytes.size()) {
                    s->write(r.bytes.mid(*offset, 1));
                    s->flush();
                    ++*offset;
                    return;
                }
                timer->deleteLater();
                timer->stop();
                conn->sending = false;
                if (r.closeAfter)
                    s->disconnectFromHost();
                else
                    send(*conn);
            });
            timer->start(1);
        }
    }

    Script m_script;
    QTcpServer m_server;
    QList<std::shared_ptr<Connection>> m_connections;
};
