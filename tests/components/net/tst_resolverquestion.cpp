#include <QElapsedTimer>
#include <QTest>
#include <QUdpSocket>

#include "common/ProbeWaits.h"
#include "components/net/ResolverQuestion.h"
#include "tests/support/VcpingDnsPeer.h"

// The direct question to a name server, against a scripted server on
// loopback: a failure answer, silence, and an address where nothing listens
// must each read as what they are.
class TestResolverQuestion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_peer.setBehaviour(QStringLiteral("servfail.test"), VcpingDnsPeer::Behaviour::ServFail);
        m_peer.setBehaviour(QStringLiteral("silent.test"), VcpingDnsPeer::Behaviour::Silent);
        m_peer.setBehaviour(QStringLiteral("vpn.test"), VcpingDnsPeer::Behaviour::Answer,
                            QHostAddress(QStringLiteral("198.18.0.2")));
        QVERIFY2(m_peer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0), qPrintable(m_peer.errorString()));
        // A port that nothing listens on: taken, then given back.
        QUdpSocket probe;
        QVERIFY(probe.bind(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        m_closedPort = probe.localPort();
    }

    void endings_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("listening");
        QTest::addColumn<int>("ending");
        QTest::addColumn<int>("rcode");
        QTest::addColumn<int>("atLeastMs"); // silence waits out the whole wait
        using E = ResolverQuestion::Ending;
        QTest::addRow("SERVFAIL") << QStringLiteral("servfail.test") << true << int(E::Answered) << 2 << 0;
        QTest::addRow("NXDOMAIN") << QStringLiteral("missing.test") << true << int(E::Answered) << 3 << 0;
        QTest::addRow("answer") << QStringLiteral("vpn.test") << true << int(E::Answered) << 0 << 0;
        QTest::addRow("silent") << QStringLiteral("silent.test") << true << int(E::Silent) << -1
                                << ProbeWaits::kResolverQuestionMs;
        QTest::addRow("nothing listens") << QStringLiteral("vpn.test") << false << int(E::Unreachable) << -1 << 0;
        QTest::addRow("no name to ask") << QStringLiteral("vpn..test") << true << int(E::NotAsked) << -1 << 0;
    }
    void endings()
    {
        QFETCH(QString, name);
        QFETCH(bool, listening);
        QFETCH(int, ending);
        QFETCH(int, rcode);
        QFETCH(int, atLeastMs);
        ResolverQuestion question;
        QElapsedTimer clock;
        clock.start();
        question.start(QStringLiteral("127.0.0.1"), name, ProbeWaits::kResolverQuestionMs,
                       listening ? m_peer.port() : m_closedPort);
        // Polled as a probe polls it, with the peer answering in between;
        // bounded well past the wait.
        while (question.step() == ResolverQuestion::Ending::Pending
               && clock.elapsed() < 3 * ProbeWaits::kResolverQuestionMs)
            QTest::qWait(10);
        QCOMPARE(int(question.ending()), ending);
        QCOMPARE(question.rcode(), rcode);
        QVERIFY2(clock.elapsed() >= atLeastMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(clock.elapsed() < ProbeWaits::kResolverQuestionMs + 1000);
        QCOMPARE(question.server(), QStringLiteral("127.0.0.1"));
    }

    void noServer()
    {
        ResolverQuestion question;
        question.start(QString(), QStringLiteral("vpn.test"), ProbeWaits::kResolverQuestionMs);
        QCOMPARE(question.step(), ResolverQuestion::Ending::NotAsked);
        QVERIFY(!question.error().isEmpty());
    }

private:
    VcpingDnsPeer m_peer;
    quint16 m_closedPort = 0;
};

QTEST_GUILESS_MAIN(TestResolverQuestion)
#include "tst_resolverquestion.moc"
