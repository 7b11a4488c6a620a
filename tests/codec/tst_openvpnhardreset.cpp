// The client hard reset byte for byte (unsigned, tls-auth with its digests,
// tls-crypt; UDP and TCP framing), a known-answer HMAC computed apart from
// the builder, and a table of server answers: genuine, another session,
// other opcodes, forged, tampered, cut short, over the cap.
#include "codec/OpenVpnHardReset.h"
#include "codec/OvpnProfile.h"
#include "tests/support/TestStaticKey.h"

#include <QTest>
#include <QtEndian>

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr quint64 kSession = 0x0123456789ABCDEFULL;
constexpr quint64 kServerSession = 0xFEDCBA9876543210ULL;
constexpr quint32 kPacketId = 1;
constexpr quint32 kTime = 0x65000000;

using Transport = OpenVpnHardReset::Transport;
using Wrap = OpenVpnHardReset::Wrap;
using Kind = OpenVpnHardReset::Answer::Kind;
using Direction = OpenVpnStaticKey::Direction;

OpenVpnHardReset resetFor(Transport transport, Wrap wrap, const QString &digest = QStringLiteral("SHA1"),
                          int keyOffset = 0)
{
    if (wrap == Wrap::None)
        return OpenVpnHardReset(transport);
    return OpenVpnHardReset(transport, wrap, testStaticKey(keyOffset), Direction::Inverse, digest);
}

QByteArray flipped(QByteArray bytes, qsizetype at)
{
    bytes[at] = char(bytes[at] ^ 0x01);
    return bytes;
}

} // namespace

class TestOpenVpnHardReset : public QObject
{
    Q_OBJECT

private slots:
    void layout_data()
    {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("wrap");
        QTest::addColumn<QString>("digest");
        QTest::addColumn<int>("size");     // without the TCP length
        QTest::addColumn<int>("replayAt"); // packet id offset, -1 without

        const int udp = int(Transport::Udp);
        const int tcp = int(Transport::Tcp);
        QTest::addRow("udp unsigned") << udp << int(Wrap::None) << QString() << 14 << -1;
        QTest::addRow("tcp unsigned") << tcp << int(Wrap::None) << QString() << 14 << -1;
        QTest::addRow("udp tls-auth SHA1") << udp << int(Wrap::TlsAuth) << "SHA1" << 14 + 20 + 8 << 9 + 20;
        QTest::addRow("udp tls-auth sha256") << udp << int(Wrap::TlsAuth) << "sha256" << 14 + 32 + 8 << 9 + 32;
        QTest::addRow("tcp tls-auth SHA512") << tcp << int(Wrap::TlsAuth) << "SHA512" << 14 + 64 + 8 << 9 + 64;
        QTest::addRow("udp tls-crypt") << udp << int(Wrap::TlsCrypt) << QString() << 14 + 8 + 32 << 9;
        QTest::addRow("tcp tls-crypt") << tcp << int(Wrap::TlsCrypt) << QString() << 14 + 8 + 32 << 9;
    }

    void layout()
    {
        QFETCH(int, transport);
        QFETCH(int, wrap);
        QFETCH(QString, digest);
        QFETCH(int, size);
        QFETCH(int, replayAt);
        const OpenVpnHardReset reset = resetFor(Transport(transport), Wrap(wrap), digest);
        QVERIFY2(reset.isValid(), qPrintable(reset.error()));
        QByteArray bytes = reset.clientReset(kSession, kPacketId, kTime);
        if (Transport(transport) == Transport::Tcp) {
            QCOMPARE(int(qFromBigEndian<quint16>(bytes.constData())), size);
            bytes.remove(0, 2);
        }
        QCOMPARE(bytes.size(), size);
        QCOMPARE(quint8(bytes[0]), quint8(0x38)); // P_CONTROL_HARD_RESET_CLIENT_V2, key id 0
        QCOMPARE(qFromBigEndian<quint64>(bytes.constData() + 1), kSession);
        if (replayAt >= 0) {
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + replayAt), kPacketId);
            QCOMPARE(qFromBigEndian<quint32>(bytes.constData() + replayAt + 4), kTime);
        }
        if (Wrap(wrap) == Wrap::TlsCrypt) {
            // The ack count and message packet id travel encrypted.
            QVERIFY(bytes.right(5) != QByteArray(5, '\0'));
        } else {
            QCOMPARE(bytes.right(5), QByteArray(5, '\0')); // no acks, message packet id 0
        }
        // Our own request reflected back is never taken for the server's
        // answer; signed, it does not even carry the server's half of the key.
        QCOMPARE(reset.parseAnswer(reset.clientReset(kSession, kPacketId, kTime), kSession).kind,
                 Wrap(wrap) == Wrap::None ? Kind::OtherOpcode : Kind::WrongAuth);
    }

    // The HMAC computed here from the layout OpenVPN documents, with the
    // client's sending half (key 1, bytes 192.., for key-direction 1), must
    // be the one in the packet.
    void tlsAuthKnownAnswer()
    {
        const OpenVpnHardReset reset = resetFor(Transport::Udp, Wrap::TlsAuth, QStringLiteral("SHA256"));
        const QByteArray packet = reset.clientReset(kSession, kPacketId, kTime);
        QByteArray signedPart;
        signedPart.append("\x00\x00\x00\x01\x65\x00\x00\x00", 8);     // packet id, time
        signedPart.append("\x38\x01\x23\x45\x67\x89\xAB\xCD\xEF", 9); // opcode, session
        signedPart.append(QByteArray(5, '\0'));
        unsigned char key[32];
        for (int i = 0; i < 32; ++i)
            key[i] = static_cast<unsigned char>(192 + i);
        unsigned char mac[32];
        unsigned int length = 0;
        QVERIFY(HMAC(EVP_sha256(), key, sizeof key, reinterpret_cast<const unsigned char *>(signedPart.constData()),
                     size_t(signedPart.size()), mac, &length));
        QCOMPARE(packet.mid(9, 32), QByteArray(reinterpret_cast<const char *>(mac), 32));
    }

    void answers_data()
    {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("wrap");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");

        const int udp = int(Transport::Udp);
        const int tcp = int(Transport::Tcp);
        const int none = int(Wrap::None);
        const int auth = int(Wrap::TlsAuth);
        const int crypt = int(Wrap::TlsCrypt);
        const auto server = [](Transport t, Wrap w, quint64 client = kSession, int keyOffset = 0) {
            return resetFor(t, w, QStringLiteral("SHA1"), keyOffset).serverReset(kServerSession, client, 7, kTime);
        };
        const QByteArray plain = server(Transport::Udp, Wrap::None);
        QCOMPARE(plain.size(), 26); // what the standard checkup's TCP probe expects

        QTest::addRow("udp unsigned server reset") << udp << none << plain << int(Kind::ServerReset) << "acknowledging";
        QTest::addRow("tcp unsigned server reset")
            << tcp << none << server(Transport::Tcp, Wrap::None) << int(Kind::ServerReset) << "acknowledging";
        QTest::addRow("udp tls-auth server reset")
            << udp << auth << server(Transport::Udp, Wrap::TlsAuth) << int(Kind::ServerReset) << "tls-auth";
        QTest::addRow("tcp tls-auth server reset")
            << tcp << auth << server(Transport::Tcp, Wrap::TlsAuth) << int(Kind::ServerReset) << "tls-auth";
        QTest::addRow("udp tls-crypt server reset")
            << udp << crypt << server(Transport::Udp, Wrap::TlsCrypt) << int(Kind::ServerReset) << "tls-crypt";
        QTest::addRow("tcp reset followed by more data")
            << tcp << none << server(Transport::Tcp, Wrap::None) + QByteArray(40, 'x') << int(Kind::ServerReset)
            << "acknowledging";

        QTest::addRow("another session acknowledged")
            << udp << none << server(Transport::Udp, Wrap::None, 42) << int(Kind::NotOurSession) << "another session";
        QByteArray otherPid = plain;
        otherPid[13] = 1; // acknowledges packet id 1, not our 0
        QTest::addRow("another packet acknowledged")
            << udp << none << otherPid << int(Kind::NotOurSession) << "does not acknowledge our packet";
        QByteArray noAck = plain.left(9) + QByteArray(5, '\0');
        QTest::addRow("no acknowledgement") << udp << none << noAck << int(Kind::NotOurSession) << "no packet";
        QTest::addRow("forged with another tls-auth key")
            << udp << auth << server(Transport::Udp, Wrap::TlsAuth, kSession, 1) << int(Kind::WrongAuth) << "HMAC";
        QTest::addRow("tls-auth HMAC bit flipped")
            << udp << auth << flipped(server(Transport::Udp, Wrap::TlsAuth), 12) << int(Kind::WrongAuth) << "HMAC";
        QTest::addRow("tls-auth session id changed")
            << udp << auth << flipped(server(Transport::Udp, Wrap::TlsAuth), 3) << int(Kind::WrongAuth) << "HMAC";
        QTest::addRow("forged with another tls-crypt key")
            << udp << crypt << server(Transport::Udp, Wrap::TlsCrypt, kSession, 1) << int(Kind::WrongAuth) << "tag";
        QByteArray sealed = server(Transport::Udp, Wrap::TlsCrypt);
        QTest::addRow("tls-crypt ciphertext bit flipped")
            << udp << crypt << flipped(sealed, sealed.size() - 1) << int(Kind::WrongAuth) << "tag";
        QTest::addRow("unsigned reset to a tls-auth client")
            << udp << auth << plain << int(Kind::Malformed) << "too short";
        QTest::addRow("unsigned reset to a tls-crypt client")
            << udp << crypt << plain << int(Kind::Malformed) << "too short";

        QByteArray ack = plain;
        ack[0] = char(5 << 3); // P_ACK_V1
        QTest::addRow("P_ACK_V1") << udp << none << ack << int(Kind::OtherOpcode) << "P_ACK_V1";
        QByteArray control = plain;
        control[0] = char(4 << 3);
        QTest::addRow("P_CONTROL_V1") << udp << none << control << int(Kind::OtherOpcode) << "P_CONTROL_V1";
        QTest::addRow("P_DATA_V2") << udp << auth << QByteArray("\x48\x00\x00\x01", 4) << int(Kind::Malformed)
                                   << "data-channel packet (P_DATA_V2)";
        QByteArray keyOne = plain;
        keyOne[0] = char((8 << 3) | 1);
        QTest::addRow("server reset for key id 1") << udp << none << keyOne << int(Kind::Malformed) << "key id 1";
        QTest::addRow("empty datagram") << udp << none << QByteArray() << int(Kind::Malformed) << "empty";
        QTest::addRow("opcode 0") << udp << none << QByteArray(26, '\0') << int(Kind::Malformed) << "opcode";
        QTest::addRow("opcode 31") << udp << none << QByteArray(26, '\xF8') << int(Kind::Malformed) << "opcode";
        QTest::addRow("HTTP answer") << udp << none << QByteArray("HTTP/1.1 400 Bad Request\r\n\r\n")
                                     << int(Kind::Malformed) << "not an OpenVPN answer";
        QTest::addRow("cut short in the session id")
            << udp << none << plain.left(6) << int(Kind::Malformed) << "too short";
        QTest::addRow("cut short in the ack") << udp << none << plain.left(20) << int(Kind::Malformed) << "cut short";
        QByteArray manyAcks = plain;
        manyAcks[9] = 9;
        QTest::addRow("nine acks") << udp << none << manyAcks << int(Kind::Malformed) << "at most 8";
        QTest::addRow("3000-byte datagram")
            << udp << none << plain + QByteArray(3000, '\0') << int(Kind::Malformed) << "longer than";
        QTest::addRow("tcp: one byte so far")
            << tcp << none << QByteArray(1, '\0') << int(Kind::Incomplete) << "length";
        QTest::addRow("tcp: half a packet")
            << tcp << none << server(Transport::Tcp, Wrap::None).left(15) << int(Kind::Incomplete) << "13 of 26";
        QTest::addRow("tcp: length 0") << tcp << none << QByteArray(4, '\0') << int(Kind::Malformed) << "length of 0";
        QTest::addRow("tcp: length 0x4854 (HTTP)")
            << tcp << none << QByteArray("HTTP/1.1 200 OK\r\n") << int(Kind::Malformed) << "length of 18516";
    }

    void answers()
    {
        QFETCH(int, transport);
        QFETCH(int, wrap);
        QFETCH(QByteArray, answer);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const OpenVpnHardReset reset = resetFor(Transport(transport), Wrap(wrap));
        const OpenVpnHardReset::Answer judged = reset.parseAnswer(answer, kSession);
        QVERIFY2(judged.kind == Kind(kind), qPrintable(judged.reason));
        QVERIFY2(judged.reason.contains(reason), qPrintable(judged.reason));
        if (judged.kind == Kind::ServerReset) {
            QCOMPARE(judged.serverSessionId, kServerSession);
            QCOMPARE(judged.opcode, 8);
            const qsizetype whole = Transport(transport) == Transport::Tcp
                                        ? 2 + qFromBigEndian<quint16>(answer.constData())
                                        : answer.size();
            QCOMPARE(judged.packetBytes, whole);
        }
    }

    void digests_data()
    {
        QTest::addColumn<QString>("digest");
        QTest::addColumn<bool>("valid");
        QTest::addRow("SHA1") << "SHA1" << true;
        QTest::addRow("sha1") << "sha1" << true;
        QTest::addRow("SHA256") << "SHA256" << true;
        QTest::addRow("SHA384") << "SHA384" << true;
        QTest::addRow("SHA512") << "SHA512" << true;
        QTest::addRow("none") << "none" << false;
        QTest::addRow("SHAKE256 (no fixed size)") << "SHAKE256" << false;
        QTest::addRow("unknown") << "MD17" << false;
        QTest::addRow("MD5") << "MD5" << true;
        // Known by name, but only OpenSSL's legacy provider computes them:
        // the HMAC would fail when the packet is made.
        QTest::addRow("MD4 (legacy provider)") << "MD4" << false;
        QTest::addRow("whirlpool (legacy provider)") << "whirlpool" << false;
        QTest::addRow("empty") << "" << false;
    }

    void digests()
    {
        QFETCH(QString, digest);
        QFETCH(bool, valid);
        const OpenVpnHardReset reset(Transport::Udp, Wrap::TlsAuth, testStaticKey(), Direction::Inverse, digest);
        QCOMPARE(reset.isValid(), valid);
        if (!valid) {
            QVERIFY(reset.error().contains(QStringLiteral("digest")));
            QVERIFY(reset.clientReset(kSession).isEmpty());
        } else {
            QVERIFY(!reset.clientReset(kSession).isEmpty());
        }
    }

    void fromProfile()
    {
        const OvpnProfile unsignedTcp = OvpnProfile::parse("remote gw 443 tcp\n");
        const OpenVpnHardReset plain = OpenVpnHardReset::fromProfile(unsignedTcp);
        QVERIFY(plain.isValid());
        QCOMPARE(plain.transport(), Transport::Tcp);
        QCOMPARE(plain.wrap(), Wrap::None);

        // A key file the caller has not loaded yet.
        const OpenVpnHardReset unread = OpenVpnHardReset::fromProfile(OvpnProfile::parse("tls-auth ta.key 1\n"));
        QVERIFY(!unread.isValid());
        QVERIFY(unread.error().contains(QStringLiteral("not been read")));

        const OpenVpnHardReset broken = OpenVpnHardReset::fromProfile(OvpnProfile::parse("remote\n"));
        QVERIFY(!broken.isValid());
    }

    void sessionIdsDiffer() { QVERIFY(OpenVpnHardReset::newSessionId() != OpenVpnHardReset::newSessionId()); }
};

QTEST_GUILESS_MAIN(TestOpenVpnHardReset)
#include "tst_openvpnhardreset.moc"
