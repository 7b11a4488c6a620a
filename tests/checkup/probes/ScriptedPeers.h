#pragma once

// Small peers of our own for the probes, where a peer must misbehave on
// purpose. They live on the test's thread: the probes pump that thread's
// events while they wait, so the peers answer during the waits.
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <functional>

// A TCP listener on 127.0.0.1 whose behaviour is a script run per connection.
class ScriptedTcpPeer : public QObject
{
public:
    using Script = std::function<void(QTcpSocket *connection)>;

    explicit ScriptedTcpPeer(Script onConnect, Script onData = {})
        : m_onConnect(std::move(onConnect)), m_onData(std::move(onData))
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = m_server.nextPendingConnection()) {
                c->setParent(this);
                c->setSocketOption(QAbstractSocket::LowDelayOption, 1);
                QObject::connect(c, &QTcpSocket::readyRead, this, [this, c] {
                    m_received += c->readAll();
                    if (m_onData)
                        m_onData(c);
                });
                if (m_onConnect)
                    m_onConnect(c);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    quint16 port() const { return m_server.serverPort(); }
    QByteArray received() const { return m_received; }

    // Sends `bytes` on `c` after `ms` milliseconds.
    static void sendLater(QTcpSocket *c, int ms, const QByteArray &bytes)
    {
        QTimer::singleShot(ms, Qt::PreciseTimer, c, [c, bytes] {
            c->write(bytes);
            c->flush();
        });
    }

private:
    QTcpServer m_server;
    Script m_onConnect;
    Script m_onData;
    QByteArray m_received;
};

// A UDP peer on 127.0.0.1 that answers each datagram with a script.
class ScriptedUdpPeer : public QObject
{
public:
    using Script =
        std::function<void(QUdpSocket *socket, const QHostAddress &from, quint16 port, const QByteArray &datagram)>;

    explicit ScriptedUdpPeer(Script onDatagram) : m_onDatagram(std::move(onDatagram))
    {
        m_socket.bind(QHostAddress::LocalHost, 0);
        QObject::connect(&m_socket, &QUdpSocket::readyRead, this, [this] {
            while (m_socket.hasPendingDatagrams()) {
                QByteArray d(int(m_socket.pendingDatagramSize()), '\0');
                QHostAddress from;
                quint16 port = 0;
                m_socket.readDatagram(d.data(), d.size(), &from, &port);
                ++m_count;
                m_onDatagram(&m_socket, from, port, d);
            }
        });
    }
    quint16 port() const { return m_socket.localPort(); }
    int count() const { return m_count; }

private:
    QUdpSocket m_socket;
    Script m_onDatagram;
    int m_count = 0;
};
