// The gateway probes against scripted peers on loopback that answer wrongly
// on purpose: an acknowledgement before the reset, a reset signed with
// another key, another session's reset, a web server, a closing stream;
// IKEv2 answers that are garbage, for another SPI, a cookie request with and
// without an answer to the retry. The real peers (openvpn, charon) are in the
// end-to-end test.
#include <QtEndian>
#include <QtTest>

#include "checkup/probes/GatewayProbes.h"
#include "codec/IkeSaInit.h"
#include "codec/OpenVpnHardReset.h"
#include "codec/OpenVpnStaticKey.h"
#include "common/ProbeWaits.h"
#include "tests/checkup/probes/ScriptedPeers.h"
#include "tests/support/AwaitProbe.h"
#include "tests/support/TestStaticKey.h"

namespace {

using Transport = OpenVpnHardReset::Transport;
using Wrap = OpenVpnHardReset::Wrap;
using Direction = OpenVpnStaticKey::Direction;

constexpr quint64 kServerSession = 0x5345525645520001ULL;

OpenVpnHardReset resetFor(Transport transport, Wrap wrap, int keyOffset = 0)
{
    if (wrap == Wrap::None)
        return OpenVpnHardReset(transport);
    return OpenVpnHardReset(transport, wrap, testStaticKey(keyOffset), Direction::Inverse);
}

// The client's session id: bytes 1 to 8 of its reset (after the TCP length
// and, for tls-auth, nothing else comes first).
quint64 clientSession(const QByteArray &request, bool tcp)
{
    return qFromBigEndian<quint64>(request.constData() + (tcp ? 3 : 1));
}

// P_ACK_V1 of the unsigned server acknowledging the client's packet 0.
QByteArray ackFor(quint64 client)
{
    QByteArray ack(1, char(5 << OpenVpnHardReset::kOpcodeShift));
    ack += QByteArray(8, '\0');
    qToBigEndian(kServerSession, ack.data() + 1);
    ack += QByteArray("\x01\x00\x00\x00\x00", 5);
    QByteArray sid(8, '\0');
    qToBigEndian(client, sid.data());
    return ack + sid;
}

// An IKEv2 answer of the responder: the header and one notify payload.
QByteArray ikeNotify(const QByteArray &request, quint16 type, const QByteArray &data = QByteArray())
{
    QByteArray m = request.left(8); // our SPI
    m += QByteArray(8, '\0');       // responder SPI: none for an error
    m += char(41);                  // next payload: notify
    m += char(0x20);                // version 2.0
    m += char(IkeSaInit::kExchangeIkeSaInit);
    m += char(0x20);          // response, from the responder
    m += QByteArray(4, '\0'); // message id 0
    m += QByteArray(4, '\0'); // length, below
    QByteArray n(8, '\0');
    n[0] = 0; // no next payload
    qToBigEndian(quint16(8 + data.size()), n.data() + 2);
    qToBigEndian(type, n.data() + 6);
    m += n + data;
    qToBigEndian(quint32(m.size()), m.data() + 24);
    return m;
}

struct Outcome
{
    bool passed = false;
    LineOutcome why;
    qint64 ms = 0;
};

Outcome ran(Probe &probe)
{
    QElapsedTimer clock;
    clock.start();
    awaitProbe(probe);
    return {probe.result().passed, probe.result().why, clock.elapsed()};
}

Outcome openVpn(const OpenVpnHardReset &reset, quint16 port)
{
    OpenVpnGatewayProbe probe(reset, port, QStringLiteral("127.0.0.1"));
    return ran(probe);
}

Outcome ike(quint16 port)
{
    IkeGatewayProbe probe(port, QStringLiteral("127.0.0.1"));
    return ran(probe);
}

} // namespace

class TestProbeGateway : public QObject
{
    Q_OBJECT

private slots:
    void openVpnUdp_data();
    void openVpnUdp();
    void openVpnTcp_data();
    void openVpnTcp();
    void ikeAnswers_data();
    void ikeAnswers();
};

// What a UDP peer sends back for the client's reset.
using UdpAnswer = std::function<void(QUdpSocket *, const QHostAddress &, quint16, quint64 client)>;
Q_DECLARE_METATYPE(UdpAnswer)

void TestProbeGateway::openVpnUdp_data()
{
    QTest::addColumn<int>("wrap");
    QTest::addColumn<UdpAnswer>("answer");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("minMs"); // the probe waited its 4000 ms at least this long

    const auto reply = [](Wrap wrap, int keyOffset) {
        return UdpAnswer([wrap, keyOffset](QUdpSocket *s, const QHostAddress &to, quint16 port, quint64 client) {
            s->writeDatagram(resetFor(Transport::Udp, wrap, keyOffset).serverReset(kServerSession, client, 1, 7), to,
                             port);
        });
    };
    const int none = int(Wrap::None);
    const int auth = int(Wrap::TlsAuth);
    QTest::addRow("server reset") << none << reply(Wrap::None, 0) << "answered"
                                  << "acknowledging" << 0;
    QTest::addRow("signed server reset") << auth << reply(Wrap::TlsAuth, 0) << "answered"
                                         << "signed with our tls-auth key" << 0;
    // A server already busy with another client first acknowledges the
    // reset, and sends its own later.
    QTest::addRow("acknowledgement, then the reset")
        << none << UdpAnswer([](QUdpSocket *s, const QHostAddress &to, quint16 port, quint64 client) {
               s->writeDatagram(ackFor(client), to, port);
               QTimer::singleShot(300, s, [=] {
                   s->writeDatagram(OpenVpnHardReset(Transport::Udp).serverReset(kServerSession, client, 1, 7), to,
                                    port);
               });
           })
        << "answered"
        << "acknowledging" << 0;
    QTest::addRow("acknowledgement only")
        << none << UdpAnswer([](QUdpSocket *s, const QHostAddress &to, quint16 port, quint64 client) {
               s->writeDatagram(ackFor(client), to, port);
           })
        << "unexpected-answer"
        << "P_ACK_V1" << 3900;
    QTest::addRow("signed with another key") << auth << reply(Wrap::TlsAuth, 1) << "wrong-key"
                                             << "" << 0;
    QTest::addRow("another session's reset")
        << none << UdpAnswer([](QUdpSocket *s, const QHostAddress &to, quint16 port, quint64 client) {
               s->writeDatagram(OpenVpnHardReset(Transport::Udp).serverReset(kServerSession, client + 1, 1, 7), to,
                                port);
           })
        << "unexpected-answer"
        << "another session" << 3900;
    QTest::addRow("a web server") << none
                                  << UdpAnswer([](QUdpSocket *s, const QHostAddress &to, quint16 port, quint64) {
                                         s->writeDatagram("HTTP/1.1 400 Bad Request\r\n\r\n", to, port);
                                     })
                                  << "unexpected-answer"
                                  << "" << 0;
    QTest::addRow("silence") << none << UdpAnswer() << "no-answer"
                             << QStringLiteral("nothing came back within %1 ms").arg(ProbeWaits::kAnswerMs) << 3900;
}

void TestProbeGateway::openVpnUdp()
{
    QFETCH(int, wrap);
    QFETCH(UdpAnswer, answer);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(int, minMs);
    ScriptedUdpPeer peer([&](QUdpSocket *s, const QHostAddress &from, quint16 port, const QByteArray &d) {
        if (answer)
            answer(s, from, port, clientSession(d, false));
    });
    const Outcome p = openVpn(resetFor(Transport::Udp, Wrap(wrap)), peer.port());
    QVERIFY2(p.why.reason == reason, qPrintable(p.why.summary()));
    QCOMPARE(p.passed, reason == u"answered");
    QVERIFY2(p.why.detail.contains(detail), qPrintable(p.why.detail));
    QCOMPARE(peer.count(), 1); // one try
    QVERIFY2(p.ms >= minMs && p.ms < (minMs > 0 ? 5500 : 1500), qPrintable(QString::number(p.ms)));
    QCOMPARE(p.why.protocol, QStringLiteral("udp"));
    if (reason == u"unexpected-answer" && detail.isEmpty())
        QCOMPARE(p.why.answerKind, QStringLiteral("HTTP status line"));
}

void TestProbeGateway::openVpnTcp_data()
{
    QTest::addColumn<int>("script"); // 0: reset in two pieces, 1: close at once, 2: garbage
    QTest::addColumn<QString>("reason");
    QTest::addRow("signed reset in two pieces") << 0 << "answered";
    QTest::addRow("closed after the reset") << 1 << "closed-by-peer";
    QTest::addRow("an SSH banner") << 2 << "unexpected-answer";
}

void TestProbeGateway::openVpnTcp()
{
    QFETCH(int, script);
    QFETCH(QString, reason);
    const OpenVpnHardReset reset = resetFor(Transport::Tcp, Wrap::TlsAuth);
    ScriptedTcpPeer *self = nullptr;
    ScriptedTcpPeer peer(
        [&](QTcpSocket *c) {
            if (script == 2)
                c->write("SSH-2.0-OpenSSH_9.2p1\r\n");
        },
        [&](QTcpSocket *c) {
            const QByteArray got = self->received();
            if (script == 1) {
                c->close();
            } else if (script == 0 && got.size() >= 2) {
                const QByteArray answer =
                    resetFor(Transport::Tcp, Wrap::TlsAuth).serverReset(kServerSession, clientSession(got, true), 1, 7);
                c->write(answer.left(5));
                c->flush();
                ScriptedTcpPeer::sendLater(c, 200, answer.mid(5));
            }
        });
    self = &peer;
    const Outcome p = openVpn(reset, peer.port());
    QVERIFY2(p.why.reason == reason, qPrintable(p.why.summary()));
    QCOMPARE(p.passed, reason == u"answered");
    QVERIFY2(p.ms < 2000, qPrintable(QString::number(p.ms)));
    QCOMPARE(p.why.protocol, QStringLiteral("tcp"));
    if (script == 1)
        QVERIFY2(p.why.detail.startsWith(QStringLiteral("closed by the far side")), qPrintable(p.why.detail));
    if (script == 2)
        QCOMPARE(p.why.answerKind, QStringLiteral("SSH banner"));
}

using IkeScript = std::function<void(QUdpSocket *, const QHostAddress &, quint16, const QByteArray &, int count)>;
Q_DECLARE_METATYPE(IkeScript)

void TestProbeGateway::ikeAnswers_data()
{
    QTest::addColumn<IkeScript>("script");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("minMs");

    const QByteArray cookie = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    QTest::addRow("no proposal chosen") << IkeScript(
        [](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &d, int) {
            s->writeDatagram(ikeNotify(d, IkeSaInit::kNoProposalChosen), to, port);
        }) << true << "answered"
                                        << "NO_PROPOSAL_CHOSEN" << 1 << 0;
    // RFC 7296 2.6: the same request again, with the cookie in front.
    QTest::addRow("cookie, then no proposal")
        << IkeScript([cookie](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &d, int count) {
               if (count == 1)
                   s->writeDatagram(ikeNotify(d, IkeSaInit::kCookie, cookie), to, port);
               else if (d.contains(cookie))
                   s->writeDatagram(ikeNotify(d, IkeSaInit::kNoProposalChosen), to, port);
           })
        << true << "answered"
        << "asked for a cookie (COOKIE), then speaks IKEv2" << 2 << 0;
    QTest::addRow("cookie, then silence")
        << IkeScript([cookie](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &d, int count) {
               if (count == 1)
                   s->writeDatagram(ikeNotify(d, IkeSaInit::kCookie, cookie), to, port);
           })
        << true << "answered"
        << "the retry got no answer within 4000 ms" << 2 << 3900;
    QTest::addRow("cookie, then garbage") << IkeScript(
        [cookie](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &d, int count) {
            s->writeDatagram(count == 1 ? ikeNotify(d, IkeSaInit::kCookie, cookie) : QByteArray("PONG!\r\n"), to, port);
        }) << true << "answered"
                                          << "the retry got a malformed answer" << 2 << 0;
    QTest::addRow("garbage") << IkeScript([](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &,
                                             int) { s->writeDatagram("PONG!\r\n", to, port); })
                             << false << "unexpected-answer"
                             << "shorter than an IKE header" << 1 << 0;
    QTest::addRow("another SPI only") << IkeScript(
        [](QUdpSocket *s, const QHostAddress &to, quint16 port, const QByteArray &d, int) {
            QByteArray other = d;
            other[0] = char(other[0] ^ 0xff);
            s->writeDatagram(ikeNotify(other, IkeSaInit::kNoProposalChosen), to, port);
        }) << false << "unexpected-answer"
                                      << "another initiator SPI" << 1 << 3900;
}

void TestProbeGateway::ikeAnswers()
{
    QFETCH(IkeScript, script);
    QFETCH(bool, passed);
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(int, requests);
    QFETCH(int, minMs);
    int count = 0;
    ScriptedUdpPeer peer([&](QUdpSocket *s, const QHostAddress &from, quint16 port, const QByteArray &d) {
        script(s, from, port, d, ++count);
    });
    const Outcome p = ike(peer.port());
    QVERIFY2(p.why.reason == reason, qPrintable(p.why.summary()));
    QCOMPARE(p.passed, passed);
    QVERIFY2(p.why.detail.contains(detail), qPrintable(p.why.detail));
    QCOMPARE(peer.count(), requests);
    QVERIFY2(p.ms >= minMs && p.ms < (minMs > 0 ? 5500 : 1500), qPrintable(QString::number(p.ms)));
    // The packet time is the first answer's, not the retry's.
    if (passed)
        QVERIFY2(p.why.elapsedMs >= 0 && p.why.elapsedMs < 1000, qPrintable(QString::number(p.why.elapsedMs)));
}

QTEST_GUILESS_MAIN(TestProbeGateway)
#include "tst_probe_gateway.moc"
