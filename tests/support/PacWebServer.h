#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QObject>
#include <QTcpServer>
#include <QTcpSocket>

// A web server of our own: answers GET /NAME with the file of that name,
// HTTP/1.0, and closes; anything else is a 404. An answer in `raw` goes out
// byte for byte as it stands (a broken one), then the connection closes.
class PacWebServer : public QObject
{
public:
    QMap<QByteArray, QByteArray> files;
    QMap<QByteArray, QByteArray> raw;

    bool start(const QHostAddress &address = QHostAddress::LocalHost, quint16 port = 0)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *c = m_server.nextPendingConnection()) {
                connect(c, &QTcpSocket::readyRead, c, [this, c] {
                    // The request so far lives with its socket: a new socket
                    // may reuse a deleted one's address.
                    const QByteArray request = c->property("request").toByteArray() + c->readAll();
                    c->setProperty("request", request);
                    if (!request.contains("\r\n\r\n"))
                        return;
                    const QByteArray path = request.split(' ').value(1);
                    ++requests;
                    if (raw.contains(path)) {
                        c->write(raw.value(path));
                    } else if (files.contains(path)) {
                        const QByteArray body = files.value(path);
                        c->write("HTTP/1.0 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                                 "Content-Length: "
                                 + QByteArray::number(body.size()) + "\r\n\r\n" + body);
                    } else {
                        c->write("HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
                    }
                    c->disconnectFromHost();
                });
                connect(c, &QTcpSocket::disconnected, c, &QObject::deleteLater);
            }
        });
        return m_server.listen(address, port);
    }
    QString url(const char *path) const
    {
        return QStringLiteral("http://%1:%2/%3")
            .arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort())
            .arg(QLatin1String(path));
    }
    int requests = 0;

private:
    QTcpServer m_server;
};
