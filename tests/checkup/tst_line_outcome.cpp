// The reason record beside each line: how its summary reads, that the
// vocabulary is closed and documented, and what unexpected first bytes are
// taken for.
#include <QFile>
#include <QSet>
#include <QtTest>

#include "codec/AnswerKind.h"
#include "common/LineOutcome.h"
#include "common/ReasonAdvice.h"
#include "common/ReportText.h"

class TestLineOutcome : public QObject
{
    Q_OBJECT

private slots:
    void summary_data();
    void summary();
    void vocabularyIsClosedAndDocumented();
    void answerKind_data();
    void answerKind();
    void reportReasons();
};

void TestLineOutcome::summary_data()
{
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<double>("elapsedMs");
    QTest::addColumn<QString>("expected");
    QTest::addRow("full") << "refused-locally"
                          << "EPERM from the local firewall" << 0.14
                          << "refused-locally (EPERM from the local firewall) after 0.1 ms";
    QTest::addRow("no detail") << "no-answer" << QString() << 4000.26 << "no-answer after 4000.3 ms";
    QTest::addRow("not measured") << "listed"
                                  << "2 address(es)" << -1.0 << "listed (2 address(es))";
    QTest::addRow("zero") << "answered" << QString() << 0.0 << "answered after 0.0 ms";
}

void TestLineOutcome::summary()
{
    QFETCH(QString, reason);
    QFETCH(QString, detail);
    QFETCH(double, elapsedMs);
    QFETCH(QString, expected);
    LineOutcome why;
    why.reason = reason;
    why.detail = detail;
    why.elapsedMs = elapsedMs;
    QCOMPARE(why.summary(), expected);
    QVERIFY(why.description().startsWith(expected));
    QVERIFY(LineOutcome().description().isEmpty());
}

void TestLineOutcome::vocabularyIsClosedAndDocumented()
{
    QSet<QString> codes;
    for (const LineOutcome::Code &c : LineOutcome::vocabulary()) {
        const QString code = QString::fromLatin1(c.code);
        QVERIFY2(!codes.contains(code), qPrintable(code + QStringLiteral(" twice")));
        codes.insert(code);
        QVERIFY(LineOutcome::isKnownReason(code));
        QVERIFY(qstrlen(c.meaning) > 0);
    }
    QVERIFY(!LineOutcome::isKnownReason(QStringLiteral("refused-by-magic")));
    QVERIFY(!LineOutcome::isKnownReason(QString()));

    // Scripts and monitoring key on these codes: each is in the user manual and
    // the command line's man page.
    for (const char *doc : {"/docs/manual.md", "/packaging/vpncheckup-cli.1"}) {
        QFile file(QStringLiteral(VPNCHECKUP_SOURCE_DIR) + QLatin1String(doc));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
        for (const QString &code : std::as_const(codes))
            QVERIFY2(text.contains(code), qPrintable(code + QStringLiteral(" missing in ") + QLatin1String(doc)));
    }
}

void TestLineOutcome::answerKind_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("stream");
    QTest::addColumn<QString>("expected");
    QTest::addRow("HTTP") << QByteArray("HTTP/1.1 400 Bad") << true << "HTTP status line";
    QTest::addRow("SSH") << QByteArray("SSH-2.0-OpenSSH_9") << true << "SSH banner";
    QTest::addRow("TLS alert") << QByteArray::fromHex("150303000202") << true << "TLS alert";
    QTest::addRow("TLS handshake") << QByteArray::fromHex("160301002a02") << true << "TLS handshake";
    QTest::addRow("OpenVPN over TCP, opcode 8")
        << QByteArray::fromHex("001a40aabbccddeeff0011") << true << "OpenVPN packet with opcode 8";
    QTest::addRow("OpenVPN over UDP, opcode 5")
        << QByteArray::fromHex("28aabbccddeeff001100000000") << false << "OpenVPN packet with opcode 5";
    QTest::addRow("text line") << QByteArray("pong!\r\n") << false << "text line";
    QTest::addRow("text without line end") << QByteArray("PONG!") << true << "text without line end";
    QTest::addRow("binary") << QByteArray::fromHex("00ff00ff") << true << "";
    QTest::addRow("empty") << QByteArray() << true << "";
    // A length that no OpenVPN packet has.
    QTest::addRow("stream, length 2") << QByteArray::fromHex("000238aa") << true << "";
    QTest::addRow("TLS version too high") << QByteArray::fromHex("1603090000") << true << "";
}

void TestLineOutcome::answerKind()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, stream);
    QFETCH(QString, expected);
    QCOMPARE(AnswerKind::recognise(bytes, stream ? AnswerKind::Framing::Stream : AnswerKind::Framing::Datagram),
             expected);
}

void TestLineOutcome::reportReasons()
{
    const QList<ResultRow> rows = {{ResultStatus::Passed, QStringLiteral("Success DNS Lookup (a/198.18.0.10)")},
                                   {ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 443")},
                                   {ResultStatus::Failed, QStringLiteral("Server is NOT reachable (198.18.0.10)")},
                                   {ResultStatus::Notice, QStringLiteral("note")}};
    LineOutcome refused;
    refused.reason = QStringLiteral("refused");
    refused.detail = QStringLiteral("ECONNREFUSED");
    refused.elapsedMs = 0.3;
    const QList<LineOutcome> outcomes = {LineOutcome{}, refused, LineOutcome{}, LineOutcome{}};
    const QDateTime when(QDate(2026, 12, 16), QTime(10, 0));
    const QLocale c = QLocale::c();
    ReportText::Proxy proxy;
    proxy.used = true;
    proxy.name = QStringLiteral("proxy");

    // Without reasons the report is exactly as it always was.
    const QStringList plain = ReportText::build(rows, proxy, when, c);
    QCOMPARE(ReportText::build(rows, proxy, when, c, ReportText::Additions()), plain);

    // Only failed lines with a reason get advice, right under the line and
    // before its separator; the proxy settings stay last.
    const QStringList advice = ReportText::adviceOf(rows, outcomes);
    QCOMPARE(advice, (QStringList{QString(), ReasonAdvice::text(refused), QString(), QString()}));
    ReportText::Additions additions;
    additions.advice = advice;
    const QStringList with = ReportText::build(rows, proxy, when, c, additions);
    const qsizetype at = with.indexOf(QStringLiteral("FAILED: TCP Connection to 198.18.0.10 Port 443"));
    QCOMPARE(with.mid(at, 3),
             (QStringList{QStringLiteral("FAILED: TCP Connection to 198.18.0.10 Port 443"),
                          QStringLiteral("Advice: ") + ReasonAdvice::text(refused), ReportText::separator()}));
    QCOMPARE(with.size(), plain.size() + 1);
    QCOMPARE(with.mid(with.indexOf(QStringLiteral("Proxy settings:"))),
             plain.mid(plain.indexOf(QStringLiteral("Proxy settings:"))));
}

QTEST_GUILESS_MAIN(TestLineOutcome)
#include "tst_line_outcome.moc"
