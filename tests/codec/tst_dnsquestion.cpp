/*
 * Checks four static functions against fixed inputs: building a DNS query, reading a response
 * header, naming a response code and parsing resolv.conf text. Nothing is sent, and the slots
 * share no state, so each can run alone. Qt Test fills a table from each slot ending in _data,
 * then runs the slot of the same name once per row. QFETCH finds a column by name and type, so
 * both must match the addColumn call.
 */
#include <QTest>

#include "codec/DnsQuestion.h"
#include "codec/ResolvConf.h"

// The direct question to a name server: the exact bytes of the query, the
// answers it accepts, and the name servers read from resolv.conf.
class TestDnsQuestion : public QObject
{
    Q_OBJECT

private slots:
    void query_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: refused
        // The 12-byte header: id 0x1234, flags 0x0100 with only the recursion-desired bit, one
        // question, and zero for the other three counts.
        const QByteArray head = QByteArray::fromHex("1234"
                                                    "0100"
                                                    "0001"
                                                    "0000"
                                                    "0000"
                                                    "0000");
        // Record type 1 (A) and class 1 (IN) close the question.
        const QByteArray tail = QByteArray::fromHex("0001"
                                                    "0001");
        // Each label follows its length and a zero byte ends the name: 1 + 3 + 1 + 4 + 1 = 10. The
        // size is passed because the constructor would otherwise stop at that zero.
        QTest::addRow("two labels") << QStringLiteral("vpn.test")
                                    << head + QByteArray("\x03vpn\x04test\x00", 10) + tail;
        QTest::addRow("trailing dot") << QStringLiteral("vpn.test.")
                                      << head + QByteArray("\x03vpn\x04test\x00", 10) + tail;
        QTest::addRow("empty") << QString() << QByteArray();
        QTest::addRow("empty label") << QStringLiteral("vpn..test") << QByteArray();
        // A label holds at most 63 bytes, as the top two bits of its length byte are taken.
        QTest::addRow("label of 64") << QString(64, u'a') + QStringLiteral(".test") << QByteArray();
        // Four labels of 62 with their dots make 252, and two letters more make 254. No single
        // label is too long, so only the total can cause the refusal.
        QTest::addRow("name of 254") << (QString(62, u'a') + u'.').repeated(4) + QStringLiteral("ab") << QByteArray();
        QTest::addRow("not ASCII") << QStringLiteral("v\u00e9n.test") << QByteArray();
        QTest::addRow("blank") << QStringLiteral("vpn test") << QByteArray();
    }
    void query()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QCOMPARE(DnsQuestion::query(0x1234, name).toHex(), bytes.toHex());
    }

    void answer_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("rcode"); // -1: not an answer to us
        QTest::addColumn<int>("answers");
        // In 0x8182 the top bit marks a response and the low four bits hold code 2.
        QTest::addRow("SERVFAIL") << QByteArray::fromHex("1234"
                                                         "8182"
                                                         "0001"
                                                         "0000"
                                                         "0000"
                                                         "0000")
                                  << 2 << 0;
        QTest::addRow("REFUSED") << QByteArray::fromHex("1234"
                                                        "8105"
                                                        "0001"
                                                        "0000"
                                                        "0000"
                                                        "0000")
                                 << 5 << 0;
        // The header announces one record but none follows, so the count must come from the header
        // alone.
        QTest::addRow("one record") << QByteArray::fromHex("1234"
                                                           "8180"
                                                           "0001"
                                                           "0001"
                                                           "0000"
                                                           "0000")
                                    << 0 << 1;
        QTest::addRow("another id") << QByteArray::fromHex("4321"
                                                           "8182"
                                                           "0001"
                                                           "0000"
                                                           "0000"
                                                           "0000")
                                    << -1 << 0;
        // The id matches, but the response bit is clear in 0x0100.
        QTest::addRow("a query") << QByteArray::fromHex("1234"
                                                        "0100"
                                                        "0001"
                                                        "0000"
                                                        "0000"
                                                        "0000")
                                 << -1 << 0;
        // Ten bytes, two short of a full header.
        QTest::addRow("short") << QByteArray::fromHex("1234"
                                                      "8182"
                                                      "0001"
                                                      "0000"
                                                      "0000")
                               << -1 << 0;
    }
    void answer()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, rcode);
        QFETCH(int, answers);
        const auto got = DnsQuestion::answer(datagram, 0x1234);
        // A row with rcode -1 expects no value at all, so the fields are compared only when there
        // is one.
        QCOMPARE(got.has_value(), rcode >= 0);
        if (got) {
            QCOMPARE(got->rcode, rcode);
            QCOMPARE(got->answers, answers);
        }
    }

    void rcodeNames()
    {
        QCOMPARE(DnsQuestion::rcodeName(2), QStringLiteral("SERVFAIL"));
        QCOMPARE(DnsQuestion::rcodeName(5), QStringLiteral("REFUSED"));
        QCOMPARE(DnsQuestion::rcodeName(9), QStringLiteral("RCODE 9"));
    }

    void nameServers()
    {
        // Covers a comment after an address, leading blanks, a tab as separator, a line commented
        // out with a semicolon, a keyword without an address, and unrelated keywords. The three
        // usable entries must come out in file order.
        const QByteArray conf = "# written by hand\n"
                                "search example.test\n"
                                "nameserver 198.18.0.53 # the first\n"
                                "  nameserver\t198.18.0.54\n"
                                "; nameserver 198.18.0.55\n"
                                "nameserver\n"
                                "options rotate\n"
                                "nameserver ::1\n";
        // The extra parentheses keep the commas of the braced list from splitting the macro's
        // arguments.
        QCOMPARE(ResolvConf::parse(conf).nameServers,
                 (QStringList{QStringLiteral("198.18.0.53"), QStringLiteral("198.18.0.54"), QStringLiteral("::1")}));
    }
};

QTEST_GUILESS_MAIN(TestDnsQuestion)
#include "tst_dnsquestion.moc"
