#include "tools/checkserver/EchoLineScanner.h"
#include "tools/checkserver/ServerOptions.h"
#include "tools/checkserver/SourceRateLimiter.h"

#include <QRandomGenerator>
#include <QTest>

using checkserver::EchoLineScanner;
using checkserver::SourceRateLimiter;

namespace {

struct LimiterStep
{
    qint64 atMs;
    QString source;
    bool allowed;
};

} // namespace

Q_DECLARE_METATYPE(QList<LimiterStep>)

class TestCheckServerParsers : public QObject
{
    Q_OBJECT

private slots:
    void scanner_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QList<int>>("requests");

        const QByteArray x393(393, 'x');
        QTest::addRow("PING? CR LF") << QByteArrayList{"PING?\r\n"} << QList<int>{1};
        QTest::addRow("PING? LF only") << QByteArrayList{"PING?\n"} << QList<int>{1};
        QTest::addRow("PING? inside a longer line") << QByteArrayList{"hello PING? there\r\n"} << QList<int>{1};
        QTest::addRow("two lines in one piece") << QByteArrayList{"PING?\r\nxPING?\n"} << QList<int>{2};
        QTest::addRow("line over three pieces") << QByteArrayList{"PI", "NG?\r", "\n"} << QList<int>{0, 0, 1};
        QTest::addRow("word split between pieces") << QByteArrayList{"xxPIN", "G?yy\n"} << QList<int>{0, 1};
        QTest::addRow("NUL bytes around the word") << QByteArrayList{QByteArray("\0PING?\0\n", 8)} << QList<int>{1};
        QTest::addRow("lower case") << QByteArrayList{"ping?\r\n"} << QList<int>{0};
        QTest::addRow("answer word") << QByteArrayList{"PONG!\r\n"} << QList<int>{0};
        QTest::addRow("word broken by a line end") << QByteArrayList{"PI\nNG?\n"} << QList<int>{0};
        QTest::addRow("no line end") << QByteArrayList{"PING?"} << QList<int>{0};
        QTest::addRow("bare CR ends no line") << QByteArrayList{"PING?\rPING?\r"} << QList<int>{0};
        QTest::addRow("400-byte line answered") << QByteArrayList{x393 + "PING?\r\n"} << QList<int>{1};
        QTest::addRow("401-byte line dropped") << QByteArrayList{x393 + "xPING?\r\n"} << QList<int>{0};
        QTest::addRow("401-byte line in pieces dropped")
            << QByteArrayList{x393, "x", "PING?\r", "\n", "PING?\n"} << QList<int>{0, 0, 0, 0, 1};
        QTest::addRow("rest of an over-long line skipped to its LF")
            << QByteArrayList{QByteArray(500, 'x'), "PING?\r\nPING?\r\n"} << QList<int>{0, 1};
        QTest::addRow("megabyte without line end, then a line")
            << QByteArrayList{QByteArray(1 << 20, 'P'), "\n", "PING?\n"} << QList<int>{0, 0, 1};
    }

    void scanner()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QList<int>, requests);
        EchoLineScanner scanner;
        QList<int> got;
        for (const QByteArray &piece : pieces) {
            got.append(scanner.feed(piece));
            QVERIFY(scanner.pendingBytes() <= EchoLineScanner::kMaxLineLength);
        }
        QCOMPARE(got, requests);
    }

    // However a stream is cut into pieces, the answers are those of its
    // complete lines of at most 400 bytes that hold the word.
    void scannerIgnoresPieceBoundaries()
    {
        QRandomGenerator random(20261215);
        const QByteArrayList parts = {"PING?", "ping?", "PONG!", "x", "\r", "\n", "\r\n", QByteArray(150, 'y')};
        for (int round = 0; round < 200; ++round) {
            QByteArray stream;
            while (stream.size() < 3000)
                stream += parts.at(random.bounded(int(parts.size())));

            int expected = 0;
            const QByteArrayList lines = stream.split('\n');
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) // the last piece has no LF
                if (lines.at(i).size() + 1 <= EchoLineScanner::kMaxLineLength && lines.at(i).contains("PING?"))
                    ++expected;

            EchoLineScanner scanner;
            int got = 0;
            for (qsizetype at = 0; at < stream.size();) {
                const qsizetype length = qMin<qsizetype>(random.bounded(1, 120), stream.size() - at);
                got += scanner.feed(QByteArrayView(stream).sliced(at, length));
                at += length;
            }
            QCOMPARE(got, expected);
            QCOMPARE(EchoLineScanner::countInDatagram(stream), expected);
        }
    }

    void datagram_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        QTest::addColumn<int>("requests");
        QTest::addRow("one line") << QByteArray("PING?\r\n") << 1;
        QTest::addRow("three lines") << QByteArray("PING?\r\nPING?\r\nPING?\r\n") << 3;
        QTest::addRow("no line end") << QByteArray("PING?\r") << 0;
        QTest::addRow("word after the last line end") << QByteArray("hello\nPING?") << 0;
        QTest::addRow("empty") << QByteArray() << 0;
    }

    void datagram()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(int, requests);
        QCOMPARE(EchoLineScanner::countInDatagram(datagram), requests);
    }

    void limiter_data()
    {
        QTest::addColumn<int>("maxSources");
        QTest::addColumn<QList<LimiterStep>>("steps");

        // rate 5/s, burst 3 in every row
        QTest::addRow("burst, then refused")
            << 16
            << QList<LimiterStep>{
                   {0, "198.18.0.1", true}, {0, "198.18.0.1", true}, {0, "198.18.0.1", true}, {0, "198.18.0.1", false}};
        QTest::addRow("one token per 200 ms")
            << 16
            << QList<LimiterStep>{{0, "198.18.0.1", true},    {0, "198.18.0.1", true},   {0, "198.18.0.1", true},
                                  {100, "198.18.0.1", false}, {200, "198.18.0.1", true}, {200, "198.18.0.1", false},
                                  {399, "198.18.0.1", false}, {400, "198.18.0.1", true}};
        QTest::addRow("refill stops at the burst") << 16
                                                   << QList<LimiterStep>{{0, "198.18.0.1", true},
                                                                         {60000, "198.18.0.1", true},
                                                                         {60000, "198.18.0.1", true},
                                                                         {60000, "198.18.0.1", true},
                                                                         {60000, "198.18.0.1", false}};
        QTest::addRow("sources are counted apart")
            << 16 << QList<LimiterStep>{{0, "198.18.0.1", true},  {0, "198.18.0.1", true}, {0, "198.18.0.1", true},
                                        {0, "198.18.0.1", false}, {0, "198.18.0.2", true}, {0, "::1", true}};
        // The least recently seen one-time source makes room: every new
        // source is answered, and the one pushed out comes back with a full
        // bucket.
        QTest::addRow("full table makes room for a new source")
            << 2
            << QList<LimiterStep>{
                   {0, "198.18.0.1", true}, {0, "198.18.0.2", true}, {0, "198.18.0.3", true}, {0, "198.18.0.1", true}};
        QTest::addRow("refilled sources make room") << 2
                                                    << QList<LimiterStep>{{0, "198.18.0.1", true},
                                                                          {0, "198.18.0.2", true},
                                                                          {1000, "198.18.0.3", true},
                                                                          {1000, "198.18.0.3", true},
                                                                          {1000, "198.18.0.2", true}};
        // At 300 ms .2 has refilled and goes; .1 is still short and keeps its
        // debt. A new source right after (no second sweep within 100 ms)
        // pushes out the one-time source .3, not the known .1.
        QTest::addRow("only refilled sources are forgotten")
            << 2
            << QList<LimiterStep>{{0, "198.18.0.1", true},    {0, "198.18.0.1", true},   {0, "198.18.0.1", true},
                                  {0, "198.18.0.2", true},    {300, "198.18.0.3", true}, {300, "198.18.0.1", true},
                                  {300, "198.18.0.1", false}, {300, "198.18.0.4", true}, {300, "198.18.0.1", false}};
        // .1 has asked twice: once the table is full it is kept, though its
        // bucket has refilled; the one-time source .2 makes room instead.
        QTest::addRow("known source kept when the table is full") << 2
                                                                  << QList<LimiterStep>{{0, "198.18.0.1", true},
                                                                                        {0, "198.18.0.1", true},
                                                                                        {1000, "198.18.0.2", true},
                                                                                        {1000, "198.18.0.3", true},
                                                                                        {1000, "198.18.0.1", true}};
        // Every source in the table has asked twice (a flood that knows the
        // rule): the least recently seen of them makes room.
        QTest::addRow("table full of known sources still takes a new one")
            << 2 << QList<LimiterStep>{{0, "198.18.0.1", true},  {0, "198.18.0.1", true},   {10, "198.18.0.2", true},
                                       {10, "198.18.0.2", true}, {20, "198.18.0.3", true},  {20, "198.18.0.3", true},
                                       {20, "198.18.0.3", true}, {20, "198.18.0.3", false}, {20, "198.18.0.2", true}};
        QTest::addRow("known source silent for a minute makes room") << 2
                                                                     << QList<LimiterStep>{{0, "198.18.0.1", true},
                                                                                           {0, "198.18.0.1", true},
                                                                                           {0, "198.18.0.2", true},
                                                                                           {61000, "198.18.0.3", true}};
        QTest::addRow("IPv6 sources count by their /64") << 16
                                                         << QList<LimiterStep>{{0, "2001:db8:0:1::1", true},
                                                                               {0, "2001:db8:0:1::2", true},
                                                                               {0, "2001:db8:0:1:ffff::1", true},
                                                                               {0, "2001:db8:0:1::3", false},
                                                                               {0, "2001:db8:0:2::1", true}};
        QTest::addRow("IPv4-mapped is the IPv4 source") << 16
                                                        << QList<LimiterStep>{{0, "198.18.0.1", true},
                                                                              {0, "198.18.0.1", true},
                                                                              {0, "198.18.0.1", true},
                                                                              {0, "::ffff:198.18.0.1", false}};
    }

    void limiter()
    {
        QFETCH(int, maxSources);
        QFETCH(QList<LimiterStep>, steps);
        SourceRateLimiter limiter(5, 3, maxSources);
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const LimiterStep &step = steps.at(i);
            QVERIFY2(limiter.allow(QHostAddress(step.source), step.atMs) == step.allowed,
                     qPrintable(QStringLiteral("step %1: %2 at %3 ms").arg(i).arg(step.source).arg(step.atMs)));
            QVERIFY(limiter.size() <= maxSources);
        }
    }

    void portList_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QList<quint16>>("ports");

        QTest::addRow("empty") << "" << true << QList<quint16>{};
        QTest::addRow("blank") << " " << true << QList<quint16>{};
        QTest::addRow("one") << "80" << true << QList<quint16>{80};
        QTest::addRow("default UDP list") << "80,1194,500,4500" << true << QList<quint16>{80, 1194, 500, 4500};
        QTest::addRow("blanks around items") << " 80 , 443 " << true << QList<quint16>{80, 443};
        QTest::addRow("system-chosen twice") << "0,0" << true << QList<quint16>{0, 0};
        QTest::addRow("highest port") << "65535" << true << QList<quint16>{65535};
        QTest::addRow("too high") << "65536" << false << QList<quint16>{};
        QTest::addRow("huge") << "99999999999" << false << QList<quint16>{};
        QTest::addRow("negative") << "-1" << false << QList<quint16>{};
        QTest::addRow("plus sign") << "+80" << false << QList<quint16>{};
        QTest::addRow("empty item") << "80,,443" << false << QList<quint16>{};
        QTest::addRow("trailing comma") << "80," << false << QList<quint16>{};
        QTest::addRow("not a number") << "http" << false << QList<quint16>{};
        QTest::addRow("exponent") << "1e3" << false << QList<quint16>{};
        QTest::addRow("listed twice") << "80,443,80" << false << QList<quint16>{};
    }

    void portList()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(QList<quint16>, ports);
        QString error;
        const auto parsed = checkserver::parsePortList(text, &error);
        QCOMPARE(parsed.has_value(), valid);
        if (valid)
            QCOMPARE(*parsed, ports);
        else
            QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCheckServerParsers)
#include "tst_checkserver_parsers.moc"
