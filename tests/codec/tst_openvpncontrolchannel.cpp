// The control channel's codecs alone: framing and wrapping of any control
// packet (round trips through the server's side, tampering, TCP's length
// prefix), the reliability fields with malformed rows, and the reassembly of
// the server's packets in id order with duplicates, gaps and the caps.
#include "codec/OpenVpnHardReset.h"
#include "codec/OpenVpnReassembly.h"
#include "codec/OpenVpnReliable.h"
#include "tests/support/TestStaticKey.h"

#include <QTest>

namespace {

using Reset = OpenVpnHardReset;

Reset makeWrap(Reset::Transport transport, Reset::Wrap wrap)
{
    if (wrap == Reset::Wrap::None)
        return Reset(transport);
    return Reset(transport, wrap, testStaticKey(), OpenVpnStaticKey::Direction::Inverse);
}

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v));
    return out;
}

} // namespace

class TestOpenVpnControlChannel : public QObject
{
    Q_OBJECT

private slots:
    // A server's P_CONTROL_V1 and P_ACK_V1 read back exactly; one flipped
    // byte after the header is a wrong key for a wrapped packet.
    void roundTrip_data()
    {
        QTest::addColumn<Reset::Transport>("transport");
        QTest::addColumn<Reset::Wrap>("wrap");
        for (const auto transport : {Reset::Transport::Udp, Reset::Transport::Tcp}) {
            for (const auto wrap : {Reset::Wrap::None, Reset::Wrap::TlsAuth, Reset::Wrap::TlsCrypt}) {
                QTest::addRow("%s %s", transport == Reset::Transport::Udp ? "udp" : "tcp",
                              wrap == Reset::Wrap::None      ? "plain"
                              : wrap == Reset::Wrap::TlsAuth ? "tls-auth"
                                                             : "tls-crypt")
                    << transport << wrap;
            }
        }
    }
    void roundTrip()
    {
        QFETCH(Reset::Transport, transport);
        QFETCH(Reset::Wrap, wrap);
        const Reset client = makeWrap(transport, wrap);
        QVERIFY(client.isValid());

        OpenVpnReliable::Body body;
        body.acks = {1, 2};
        body.ackedSessionId = 0x1122334455667788ULL;
        body.messageId = 3;
        body.payload = QByteArrayLiteral("\x16\x03\x03 a TLS record");
        const QByteArray wire = client.serverControlPacket(Reset::kControlV1, 0xABCDEF0012345678ULL,
                                                           OpenVpnReliable::write(body), 7, 0x65000000);
        const Reset::Control control = client.readControl(
            // On TCP the next packet's first byte may follow in the same read.
            wire + (transport == Reset::Transport::Tcp ? QByteArray(1, '\0') : QByteArray()));
        QCOMPARE(control.kind, Reset::Control::Packet);
        QCOMPARE(control.opcode, int(Reset::kControlV1));
        QCOMPARE(control.keyId, 0);
        QCOMPARE(control.sessionId, 0xABCDEF0012345678ULL);
        QCOMPARE(control.packetBytes, wire.size());
        QString reason;
        const auto read = OpenVpnReliable::read(control.opcode, control.body, &reason);
        QVERIFY2(read, qPrintable(reason));
        QCOMPARE(read->acks, body.acks);
        QCOMPARE(read->ackedSessionId, body.ackedSessionId);
        QCOMPARE(read->messageId, body.messageId);
        QCOMPARE(read->payload, body.payload);

        // Our own packet reflected back is never taken for the server's: it
        // is wrapped with the other half of the key (the server's openvpn
        // reading it is tst_openvpntlssession's part).
        OpenVpnReliable::Body ack;
        ack.acks = {5};
        ack.ackedSessionId = 9;
        const QByteArray ours = client.controlPacket(Reset::kAckV1, 0x42, OpenVpnReliable::write(ack), 8, 0);
        const Reset::Control reflected = client.readControl(ours);
        QCOMPARE(reflected.kind, wrap == Reset::Wrap::None ? Reset::Control::Packet : Reset::Control::WrongAuth);
        if (wrap == Reset::Wrap::None) {
            QCOMPARE(reflected.opcode, int(Reset::kAckV1));
            QCOMPARE(OpenVpnReliable::read(Reset::kAckV1, reflected.body, &reason)->acks, QList<quint32>{5});
        }

        if (transport == Reset::Transport::Tcp) {
            QCOMPARE(client.readControl(wire.left(wire.size() - 1)).kind, Reset::Control::Incomplete);
            QCOMPARE(client.readControl(wire.left(1)).kind, Reset::Control::Incomplete);
        }
        QByteArray tampered = wire;
        tampered[tampered.size() - 1] = char(tampered[tampered.size() - 1] ^ 0x01);
        QCOMPARE(client.readControl(tampered).kind,
                 wrap == Reset::Wrap::None ? Reset::Control::Packet : Reset::Control::WrongAuth);
    }

    void readControlMalformed_data()
    {
        QTest::addColumn<QByteArray>("udp");
        QTest::addColumn<QString>("reason");
        QTest::addRow("empty") << QByteArray() << "empty";
        QTest::addRow("opcode 0") << bytes({0x00, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0}) << "not an OpenVPN opcode";
        QTest::addRow("data channel") << bytes({0x48, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0}) << "data-channel";
        QTest::addRow("short") << bytes({0x20, 1, 2, 3}) << "too short";
        QTest::addRow("over the cap") << QByteArray(Reset::kMaxPacketBytes + 1, char(0x20)) << "longer than any";
    }
    void readControlMalformed()
    {
        QFETCH(QByteArray, udp);
        QFETCH(QString, reason);
        const Reset::Control control = Reset(Reset::Transport::Udp).readControl(udp);
        QCOMPARE(control.kind, Reset::Control::Malformed);
        QVERIFY2(control.reason.contains(reason), qPrintable(control.reason));
    }

    void reliable_data()
    {
        QTest::addColumn<int>("opcode");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("acks");
        QTest::addColumn<QByteArray>("payload");
        const QByteArray sid = bytes({1, 2, 3, 4, 5, 6, 7, 8});
        QTest::addRow("control, no acks") << 4 << bytes({0, 0, 0, 0, 9}) + "tls" << true << 0 << QByteArray("tls");
        QTest::addRow("control, two acks")
            << 4 << bytes({2, 0, 0, 0, 1, 0, 0, 0, 2}) + sid + bytes({0, 0, 0, 3}) << true << 2 << QByteArray();
        QTest::addRow("ack") << 5 << bytes({1, 0, 0, 0, 1}) + sid << true << 1 << QByteArray();
        QTest::addRow("empty") << 4 << QByteArray() << false << 0 << QByteArray();
        QTest::addRow("nine acks") << 4 << bytes({9}) + QByteArray(36, '\0') + sid + bytes({0, 0, 0, 1}) << false << 0
                                   << QByteArray();
        QTest::addRow("acks cut short") << 4 << bytes({2, 0, 0, 0, 1, 0, 0}) << false << 0 << QByteArray();
        QTest::addRow("session id cut short") << 4 << bytes({1, 0, 0, 0, 1, 1, 2, 3}) << false << 0 << QByteArray();
        QTest::addRow("no message id") << 4 << bytes({0, 0, 0}) << false << 0 << QByteArray();
        QTest::addRow("ack of nothing") << 5 << bytes({0}) << false << 0 << QByteArray();
        QTest::addRow("ack with a tail") << 5 << bytes({1, 0, 0, 0, 1}) + sid + "x" << false << 0 << QByteArray();
    }
    void reliable()
    {
        QFETCH(int, opcode);
        QFETCH(QByteArray, body);
        QFETCH(bool, valid);
        QFETCH(int, acks);
        QFETCH(QByteArray, payload);
        QString reason;
        const auto read = OpenVpnReliable::read(opcode, body, &reason);
        QCOMPARE(bool(read), valid);
        if (!valid) {
            QVERIFY(!reason.isEmpty());
            return;
        }
        QCOMPARE(read->acks.size(), acks);
        QCOMPARE(read->payload, payload);
        QCOMPARE(OpenVpnReliable::write(*read), body);
    }

    // More than kMaxAcks pending: the first eight go, the rest wait.
    void writeCapsAcks()
    {
        OpenVpnReliable::Body body;
        for (quint32 i = 0; i < 12; ++i)
            body.acks.append(i);
        body.messageId = 1;
        QString reason;
        const auto read = OpenVpnReliable::read(4, OpenVpnReliable::write(body), &reason);
        QVERIFY(read);
        QCOMPARE(read->acks.size(), OpenVpnReliable::kMaxAcks);
    }

    void reassembly_data()
    {
        QTest::addColumn<QList<quint32>>("ids");
        QTest::addColumn<QByteArray>("takes"); // A accepted, D duplicate, B beyond
        QTest::addColumn<QByteArray>("delivered");
        QTest::addRow("in order") << QList<quint32>{1, 2, 3} << QByteArray("AAA") << QByteArray("123");
        QTest::addRow("reversed") << QList<quint32>{3, 2, 1} << QByteArray("AAA") << QByteArray("123");
        QTest::addRow("gap holds the rest") << QList<quint32>{1, 3, 4} << QByteArray("AAA") << QByteArray("1");
        QTest::addRow("retransmitted") << QList<quint32>{1, 1, 2, 2} << QByteArray("ADAD") << QByteArray("12");
        QTest::addRow("the past") << QList<quint32>{0, 1} << QByteArray("DA") << QByteArray("1");
        QTest::addRow("beyond the window") << QList<quint32>{9, 1} << QByteArray("BA") << QByteArray("1");
        QTest::addRow("last in the window") << QList<quint32>{8, 1} << QByteArray("AA") << QByteArray("1");
    }
    void reassembly()
    {
        QFETCH(QList<quint32>, ids);
        QFETCH(QByteArray, takes);
        QFETCH(QByteArray, delivered);
        OpenVpnReassembly window;
        QByteArray got;
        QByteArray seen;
        for (const quint32 id : ids) {
            const auto take = window.add(id, QByteArray::number(id));
            seen += take == OpenVpnReassembly::Take::Accepted    ? 'A'
                    : take == OpenVpnReassembly::Take::Duplicate ? 'D'
                    : take == OpenVpnReassembly::Take::Beyond    ? 'B'
                                                                 : 'F';
            got += window.takeInOrder();
        }
        QCOMPARE(seen, takes);
        QCOMPARE(got, delivered);
        QCOMPARE(window.takeInOrder(), QByteArray()); // each once
    }

    void reassemblyCapsBytes()
    {
        OpenVpnReassembly window;
        const QByteArray big(OpenVpnReassembly::kMaxHeldBytes / 2 + 1, 'x');
        QCOMPARE(window.add(2, big), OpenVpnReassembly::Take::Accepted);
        QCOMPARE(window.add(3, big), OpenVpnReassembly::Take::Full);
        QCOMPARE(window.heldBytes(), big.size());
        QCOMPARE(window.add(1, "a"), OpenVpnReassembly::Take::Accepted);
        QCOMPARE(window.takeInOrder().size(), 1 + big.size());
        QCOMPARE(window.heldBytes(), 0);
        QCOMPARE(window.nextId(), 3u);
    }
};

QTEST_APPLESS_MAIN(TestOpenVpnControlChannel)
#include "tst_openvpncontrolchannel.moc"
