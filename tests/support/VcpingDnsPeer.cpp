#include "tests/support/VcpingDnsPeer.h"

#include <QNetworkDatagram>

namespace {

// RFC 1035 4.1.1 header: ID, flags (QR opcode AA TC RD | RA Z RCODE),
// QDCOUNT, ANCOUNT, NSCOUNT, ARCOUNT, 16 bits each.
constexpr int kHeaderSize = 12;
constexpr quint16 kTypeA = 1;
constexpr quint16 kTypeAaaa = 28;
constexpr quint16 kClassIn = 1;
constexpr int kRcodeServFail = 2;
constexpr int kRcodeNxDomain = 3;

quint16 read16(const QByteArray &bytes, qsizetype at)
{
    return quint16(quint8(bytes.at(at)) << 8 | quint8(bytes.at(at + 1)));
}

void append16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value >> 8));
    bytes.append(char(value & 0xff));
}

// The question's name as dotted text and the offset just past QTYPE/QCLASS;
// -1 when the query is malformed.
qsizetype parseQuestion(const QByteArray &query, QString *name, quint16 *type)
{
    qsizetype at = kHeaderSize;
    QStringList labels;
    for (;;) {
        if (at >= query.size())
            return -1;
        const int length = quint8(query.at(at++));
        if (length == 0)
            break;
        if (length > 63 || at + length > query.size())
            return -1; // compression is never used in a question we send
        labels.append(QString::fromLatin1(query.mid(at, length)).toLower());
        at += length;
    }
    if (at + 4 > query.size())
        return -1;
    *type = read16(query, at);
    *name = labels.join(QLatin1Char('.'));
    return at + 4;
}

} // namespace

VcpingDnsPeer::VcpingDnsPeer(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &VcpingDnsPeer::onReadyRead);
}

bool VcpingDnsPeer::listen(const QHostAddress &address, quint16 port)
{
    return m_socket.bind(address, port);
}

void VcpingDnsPeer::setBehaviour(const QString &name, Behaviour behaviour, const QHostAddress &address)
{
    m_rules.insert(name.toLower(), Rule{behaviour, address});
}

void VcpingDnsPeer::setIpv6Addresses(const QString &name, const QList<QHostAddress> &addresses)
{
    m_ipv6.insert(name.toLower(), addresses);
}

void VcpingDnsPeer::release()
{
    const QList<Held> held = std::exchange(m_held, {});
    for (const Held &h : held)
        answer(h.query, h.from, h.port, true);
}

void VcpingDnsPeer::onReadyRead()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        ++m_queriesSeen;
        answer(datagram.data(), datagram.senderAddress(), quint16(datagram.senderPort()), false);
    }
}

void VcpingDnsPeer::answer(const QByteArray &query, const QHostAddress &from, quint16 port, bool releasing)
{
    if (query.size() < kHeaderSize || read16(query, 4) != 1)
        return;
    QString name;
    quint16 type = 0;
    const qsizetype questionEnd = parseQuestion(query, &name, &type);
    if (questionEnd < 0)
        return;
    const Rule rule = m_rules.value(name, Rule{Behaviour::NxDomain, QHostAddress()});
    if (rule.behaviour == Behaviour::Silent || (rule.behaviour == Behaviour::DropsAaaa && type == kTypeAaaa))
        return;
    if (rule.behaviour == Behaviour::Hold && !releasing) {
        m_held.append(Held{query, from, port});
        return;
    }

    int rcode = 0;
    bool withAddress = false;
    QList<QHostAddress> ipv6;
    switch (rule.behaviour) {
    case Behaviour::NxDomain:
        rcode = kRcodeNxDomain;
        break;
    case Behaviour::ServFail:
        rcode = kRcodeServFail;
        break;
    case Behaviour::Answer:
    case Behaviour::Hold:
    case Behaviour::DropsAaaa:
        withAddress = type == kTypeA;
        [[fallthrough]];
    case Behaviour::NoData:
        if (type == kTypeAaaa)
            ipv6 = m_ipv6.value(name);
        break;
    default:
        break;
    }
    QByteArray reply = query.left(questionEnd);
    const quint16 recursionDesired = read16(query, 2) & 0x0100;
    reply[2] = char((0x8000 | recursionDesired) >> 8); // QR, RD as asked
    reply[3] = char(0x80 | rcode);                     // RA, RCODE
    reply[6] = 0;
    reply[7] = char(withAddress ? 1 : ipv6.size());
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (withAddress) {
        append16(reply, 0xc000 | kHeaderSize); // pointer to the question's name
        append16(reply, kTypeA);
        append16(reply, kClassIn);
        append16(reply, 0);
        append16(reply, 60); // TTL
        append16(reply, 4);
        const quint32 a = rule.address.toIPv4Address();
        append16(reply, quint16(a >> 16));
        append16(reply, quint16(a & 0xffff));
    }
    for (const QHostAddress &address : ipv6) {
        append16(reply, 0xc000 | kHeaderSize);
        append16(reply, kTypeAaaa);
        append16(reply, kClassIn);
        append16(reply, 0);
        append16(reply, 60); // TTL
        append16(reply, 16);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        reply.append(reinterpret_cast<const char *>(bytes.c), 16);
    }
    m_socket.writeDatagram(reply, from, port);
    ++m_answersSent;
    emit answered();
}
