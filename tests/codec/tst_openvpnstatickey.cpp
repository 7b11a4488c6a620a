// The static key reader: genkey's layout and its variants pass, anything
// else is refused with a reason that never quotes key bytes; the key's bytes
// are split into OpenVPN's halves and overwritten when the object goes.
#include "codec/OpenVpnStaticKey.h"

#include <QDebug>
#include <QTest>

#include <new>

namespace {

// A key whose byte i is i, in genkey's layout: comment lines, header, 16
// lines of 32 hex digits, footer.
QByteArray keyText(const QByteArray &lineEnd = "\n", bool upper = false, int bytes = 256)
{
    QByteArray hex;
    for (int i = 0; i < bytes; ++i)
        hex += QByteArray::number(i % 256, 16).rightJustified(2, '0');
    if (upper)
        hex = hex.toUpper();
    QByteArray text = "#\n# 2048 bit OpenVPN static key\n#\n-----BEGIN OpenVPN Static key V1-----" + lineEnd;
    for (qsizetype at = 0; at < hex.size(); at += 32)
        text += hex.mid(at, 32) + lineEnd;
    return text + "-----END OpenVPN Static key V1-----" + lineEnd;
}

// A requires-expression cannot name the class's private parts, but it can
// ask whether anything would print it.
template <typename T>
concept Printable = requires(QDebug debug, const T &value)
{
    debug << value;
};
static_assert(!Printable<OpenVpnStaticKey>, "a key must never reach a debug stream");

} // namespace

class TestOpenVpnStaticKey : public QObject
{
    Q_OBJECT

private slots:
    void parse_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error"); // empty: a key; else a part of the reason

        QTest::addRow("genkey layout") << keyText() << QString();
        QTest::addRow("CRLF line ends") << keyText("\r\n") << QString();
        QTest::addRow("upper-case hex") << keyText("\n", true) << QString();
        QTest::addRow("no comment lines") << keyText().mid(keyText().indexOf("-----BEGIN")) << QString();
        QTest::addRow("blank lines after the END line") << keyText() + "\n\n  \n" << QString();
        QByteArray oneLine = keyText();
        oneLine.replace("\n", " ");
        QTest::addRow("all on one line") << oneLine << "not an OpenVPN static key";
        QByteArray spaced = keyText();
        spaced.replace("0001", "00 01");
        QTest::addRow("spaces between hex digits") << spaced << QString();

        QTest::addRow("empty") << QByteArray() << "not an OpenVPN static key";
        QTest::addRow("no BEGIN line") << keyText().mid(keyText().indexOf("000102")) << "not an OpenVPN static key";
        QByteArray v2 = keyText();
        v2.replace("Static key V1-----\n0", "Static key V2-----\n0");
        QTest::addRow("BEGIN line of another version") << v2 << "not an OpenVPN static key";
        QByteArray pem = keyText();
        pem.replace("BEGIN OpenVPN Static key V1", "BEGIN PRIVATE KEY");
        QTest::addRow("a PEM private key's BEGIN line") << pem << "not an OpenVPN static key";
        QTest::addRow("255 bytes") << keyText("\n", false, 255) << "too short: 255 of 256";
        QTest::addRow("one hex digit short") << keyText().replace("fdfeff", "fdfef") << "too short";
        QTest::addRow("257 bytes") << keyText("\n", false, 257) << "longer than 256";
        QByteArray badChar = keyText();
        badChar.replace("101112", "10x112");
        QTest::addRow("a character that is not hex") << badChar << "line 6 of the key";
        QByteArray noEnd = keyText();
        noEnd.truncate(noEnd.indexOf("-----END"));
        QTest::addRow("no END line") << noEnd << "no END line";
        QByteArray otherEnd = keyText();
        otherEnd.replace("-----END OpenVPN Static key V1-----", "-----END RSA KEY-----");
        QTest::addRow("another END line") << otherEnd << "not the key's END line";
        QTest::addRow("text after the END line") << keyText() + "remote example.net\n"
                                                 << "text after the key's END";
        QByteArray binary(700, '\0');
        for (int i = 0; i < binary.size(); ++i)
            binary[i] = char((i * 131) & 0xFF);
        QTest::addRow("binary garbage") << binary << "not an OpenVPN static key";
        QTest::addRow("binary garbage after the BEGIN line")
            << "-----BEGIN OpenVPN Static key V1-----\n" + binary << "not a hex digit";
        QTest::addRow("2 MiB") << keyText() + QByteArray(2 * 1024 * 1024, '\n') << "larger than";
    }

    void parse()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QString reason;
        const std::optional<OpenVpnStaticKey> key = OpenVpnStaticKey::parse(text, &reason);
        if (error.isEmpty()) {
            QVERIFY2(key, qPrintable(reason));
            // Key 0 is bytes 0..127 (cipher, then HMAC), key 1 bytes 128..255.
            for (int i = 0; i < 64; ++i) {
                QCOMPARE(int(key->cipherKey(0)[i]), i);
                QCOMPARE(int(key->hmacKey(0)[i]), 64 + i);
                QCOMPARE(int(key->cipherKey(1)[i]), 128 + i);
                QCOMPARE(int(key->hmacKey(1)[i]), 192 + i);
            }
            return;
        }
        QVERIFY(!key);
        QVERIFY2(reason.contains(error), qPrintable(reason));
        // The reason is for a technician's screen: it never holds key digits.
        QVERIFY2(!reason.contains(QStringLiteral("0102")) && !reason.contains(QStringLiteral("1011")),
                 qPrintable(reason));
    }

    void directions_data()
    {
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("send");
        QTest::addColumn<int>("receive");
        // OpenVPN's key-direction: 0 at the server sends with key 0, 1 at the
        // client sends with key 1; without a direction both use key 0.
        QTest::addRow("none") << int(OpenVpnStaticKey::Direction::Bidirectional) << 0 << 0;
        QTest::addRow("0") << int(OpenVpnStaticKey::Direction::Normal) << 0 << 1;
        QTest::addRow("1") << int(OpenVpnStaticKey::Direction::Inverse) << 1 << 0;
    }

    void directions()
    {
        QFETCH(int, direction);
        QFETCH(int, send);
        QFETCH(int, receive);
        QCOMPARE(OpenVpnStaticKey::sendSlot(OpenVpnStaticKey::Direction(direction)), send);
        QCOMPARE(OpenVpnStaticKey::receiveSlot(OpenVpnStaticKey::Direction(direction)), receive);
    }

    // The destructor overwrites the bytes where they lay, so a freed key
    // leaves nothing behind in memory.
    void wipedOnDestruction()
    {
        QString reason;
        const std::optional<OpenVpnStaticKey> key = OpenVpnStaticKey::parse(keyText(), &reason);
        QVERIFY(key);
        static_assert(sizeof(OpenVpnStaticKey) == OpenVpnStaticKey::kKeyBytes);
        alignas(OpenVpnStaticKey) unsigned char storage[sizeof(OpenVpnStaticKey)];
        auto *copy = new (storage) OpenVpnStaticKey(*key);
        QCOMPARE(int(storage[255]), 255);
        copy->~OpenVpnStaticKey();
        QCOMPARE(QByteArray(reinterpret_cast<const char *>(storage), sizeof storage), QByteArray(sizeof storage, '\0'));
    }
};

QTEST_GUILESS_MAIN(TestOpenVpnStaticKey)
#include "tst_openvpnstatickey.moc"
