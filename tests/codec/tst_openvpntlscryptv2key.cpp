// The tls-crypt-v2 client key's text and the reset it makes: Kc as the
// tls-crypt key, the wrapped key after the encrypted reset as it is, its
// length field checked, and the malformed keys refused with their reasons.
#include "codec/OpenVpnHardReset.h"
#include "codec/OpenVpnTlsCryptV2Key.h"

#include <QTest>
#include <QtEndian>

namespace {

// Kc of bytes i mod 256, then a wrapped key of `wrapped` bytes ending in
// `lengthField`.
QByteArray keyText(qsizetype wrapped, int lengthField)
{
    QByteArray raw;
    for (int i = 0; i < 256; ++i)
        raw.append(char(i));
    raw.append(QByteArray(wrapped - 2, '\x5a'));
    char length[2];
    qToBigEndian<quint16>(quint16(lengthField), length);
    raw.append(length, 2);
    QByteArray text = "-----BEGIN OpenVPN tls-crypt-v2 client key-----\n";
    const QByteArray base64 = raw.toBase64();
    for (qsizetype at = 0; at < base64.size(); at += 64)
        text += base64.mid(at, 64) + '\n';
    return text + "-----END OpenVPN tls-crypt-v2 client key-----\n";
}

} // namespace

class TestOpenVpnTlsCryptV2Key : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: a key
        QTest::addRow("smallest") << keyText(290, 290) << QString();
        QTest::addRow("with metadata") << keyText(299, 299) << QString();
        QTest::addRow("comment before") << "# made by genkey\n" + keyText(290, 290) << QString();
        QTest::addRow("length field wrong") << keyText(299, 298) << "length field";
        QTest::addRow("wrapped key too short") << keyText(289, 289) << "not a client key";
        QTest::addRow("wrapped key too long") << keyText(1025, 1025) << "not a client key";
        QTest::addRow("static key instead")
            << QByteArray("-----BEGIN OpenVPN Static key V1-----\n00\n-----END OpenVPN Static key V1-----\n")
            << "not a tls-crypt-v2 client key";
        QTest::addRow("no end") << keyText(290, 290).left(100) << "no END line";
        QTest::addRow("bad base64") << keyText(290, 290).replace(60, 1, "*") << "base64";
        QTest::addRow("text after") << keyText(290, 290) + "tail\n"
                                    << "after";
        QTest::addRow("huge") << QByteArray(9000, '\n') + keyText(290, 290) << "larger than";
    }
    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString reason;
        const auto key = OpenVpnTlsCryptV2Key::parse(text, &reason);
        if (!error.isEmpty()) {
            QVERIFY(!key);
            QVERIFY2(reason.contains(error), qPrintable(reason));
            return;
        }
        QVERIFY2(key, qPrintable(reason));
        QCOMPARE(key->clientKey().cipherKey(1)[0], 128);
        QCOMPARE(key->wrappedKey().size(),
                 qFromBigEndian<quint16>(key->wrappedKey().constData() + key->wrappedKey().size() - 2));
    }

    // P_CONTROL_HARD_RESET_CLIENT_V3, tls-crypt's layout, then the wrapped
    // key in clear; TCP's length covers both.
    void reset()
    {
        QString reason;
        const auto key = OpenVpnTlsCryptV2Key::parse(keyText(299, 299), &reason);
        QVERIFY(key);
        const OpenVpnHardReset udp = OpenVpnHardReset::tlsCryptV2(OpenVpnHardReset::Transport::Udp, *key);
        const QByteArray datagram = udp.clientReset(0x0102030405060708ULL, 1, 0x65000000);
        QCOMPARE(quint8(datagram[0]), quint8(OpenVpnHardReset::kClientResetV3 << OpenVpnHardReset::kOpcodeShift));
        QCOMPARE(datagram.size(), 1 + 8 + 8 + OpenVpnHardReset::kTlsCryptTagBytes + 5 + 299);
        QVERIFY(datagram.endsWith(key->wrappedKey()));
        const OpenVpnHardReset tcp = OpenVpnHardReset::tlsCryptV2(OpenVpnHardReset::Transport::Tcp, *key);
        const QByteArray stream = tcp.clientReset(0x0102030405060708ULL, 1, 0x65000000);
        QCOMPARE(qFromBigEndian<quint16>(stream.constData()), datagram.size());
        QCOMPARE(stream.mid(2), datagram);
    }
};

QTEST_APPLESS_MAIN(TestOpenVpnTlsCryptV2Key)
#include "tst_openvpntlscryptv2key.moc"
