#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

// A scripted DNS server (RFC 1035) for resolver tests, on UDP port 53 of an
// address of the test's own namespace. Each name gets one behaviour; names
// without one get NXDOMAIN. Runs on the test's thread, so it answers only
// while the test processes events.
class VcpingDnsPeer : public QObject
{
    Q_OBJECT
public:
    enum class Behaviour {
        Answer,    // NOERROR with one A record
        NxDomain,  // RCODE 3: no such name
        NoData,    // NOERROR without an answer: the name has no IPv4 address
        ServFail,  // RCODE 2
        Silent,    // never answers
        Hold,      // answers like Answer once release() is called
        DropsAaaa, // answers A like Answer, never an AAAA question
    };

    explicit VcpingDnsPeer(QObject *parent = nullptr);
    bool listen(const QHostAddress &address = QHostAddress(QStringLiteral("127.0.0.1")), quint16 port = 53);
    QString errorString() const { return m_socket.errorString(); }
    quint16 port() const { return m_socket.localPort(); }

    void setBehaviour(const QString &name, Behaviour behaviour, const QHostAddress &address = QHostAddress());
    // AAAA records for a name whose behaviour is Answer, Hold or NoData (the
    // latter: IPv6 only), in this order; without them an AAAA question gets
    // an answer without records.
    void setIpv6Addresses(const QString &name, const QList<QHostAddress> &addresses);
    // Answers every query held so far.
    void release();

    int queriesSeen() const { return m_queriesSeen; }
    int answersSent() const { return m_answersSent; }
    int heldQueries() const { return int(m_held.size()); }

signals:
    void answered();

private:
    struct Rule
    {
        Behaviour behaviour;
        QHostAddress address;
    };
    struct Held
    {
        QByteArray query;
        QHostAddress from;
        quint16 port;
    };

    void onReadyRead();
    void answer(const QByteArray &query, const QHostAddress &from, quint16 port, bool releasing);

    QUdpSocket m_socket{this}; // a child, so moveToThread() takes it along
    QHash<QString, Rule> m_rules;
    QHash<QString, QList<QHostAddress>> m_ipv6;
    QList<Held> m_held;
    int m_queriesSeen = 0;
    int m_answersSent = 0;
};
