// The one port parser of the socket, the HTTP client's proxy port, the check
// server's port lists and the command line: decimal digits and nothing else.
#include "codec/PortNumber.h"

#include <QTest>

class TestPortNumber : public QObject
{
    Q_OBJECT

private slots:
    // Rows pair a text and the lowest port the caller accepts with the expected result. The two
    // "0" rows show the split: with lowest 0 the result is port 0, with lowest 1 it is a refusal.
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("lowest");
        QTest::addColumn<int>("port"); // -1: refused

        QTest::addRow("proxy port") << "8080" << 1 << 8080;
        QTest::addRow("highest") << "65535" << 1 << 65535;
        QTest::addRow("one past the highest") << "65536" << 1 << -1;
        QTest::addRow("zero where any port is meant") << "0" << 0 << 0;
        QTest::addRow("zero where a peer's port is meant") << "0" << 1 << -1;
        QTest::addRow("leading zeros") << "000443" << 1 << 443;
        // Larger than 64 bits can hold, so a sum that wrapped round could land on a port that
        // looks valid.
        QTest::addRow("twenty digits") << "99999999999999999999" << 0 << -1;
        // Leading zeros add no value, so the length of the text alone must not cause a refusal.
        QTest::addRow("many zeros, then a port") << QString(40, u'0') + "80" << 1 << 80;
        QTest::addRow("empty") << "" << 0 << -1;
        QTest::addRow("plus sign") << "+80" << 0 << -1;
        QTest::addRow("minus sign") << "-1" << 0 << -1;
        QTest::addRow("blank before") << " 80" << 0 << -1;
        QTest::addRow("blank after") << "80 " << 0 << -1;
        QTest::addRow("hexadecimal") << "0x50" << 0 << -1;
        QTest::addRow("exponent") << "8e1" << 0 << -1;
        // These bytes decode to U+FF18 U+FF10, which Unicode classes as digits; only ASCII digits
        // may count.
        QTest::addRow("full-width digits") << QString::fromUtf8("\xEF\xBC\x98\xEF\xBC\x90") << 0 << -1;
        QTest::addRow("Arabic-Indic digits") << QString::fromUtf8("\xD9\xA8\xD9\xA0") << 0 << -1;
        // The explicit length 3 keeps the NUL in the string; without it the text would end at
        // "80".
        QTest::addRow("NUL after the digits") << QString::fromLatin1("80\0", 3) << 0 << -1;
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, lowest);
        QFETCH(int, port);
        const std::optional<quint16> parsed = PortNumber::parse(text, quint16(lowest));
        QCOMPARE(parsed.has_value(), port >= 0);
        if (parsed)
            QCOMPARE(int(*parsed), port);
    }
};

QTEST_GUILESS_MAIN(TestPortNumber)
#include "tst_portnumber.moc"
