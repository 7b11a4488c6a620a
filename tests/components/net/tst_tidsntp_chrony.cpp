#include "common/ProbeWaits.h"
#include "components/net/TIdSNTP.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcntpNetns.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// A real server: Debian's chronyd serving its own clock (local stratum 8)
// on 127.0.123.1 port 123. -x keeps it away from the system clock.
namespace {

const QString kAddress = QStringLiteral("127.0.123.1");

// 127.0.123.1:123 in /proc/net/udp notation.
bool udpPortBound()
{
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    return table.readAll().contains(" 017B007F:007B ");
}

} // namespace

class TestSntpChrony : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QProcess m_chronyd;

private slots:
    void initTestCase()
    {
        if (!vcntpIsRoot())
            VC_REQUIRE_SKIP("chronyd on port 123 needs root");
        const QString chronyd = QStandardPaths::findExecutable(QStringLiteral("chronyd"),
                                                               {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
        QVERIFY2(!chronyd.isEmpty(), "chronyd is not installed (Debian package chrony)");
        QVERIFY(m_dir.isValid());
        QVERIFY2(!udpPortBound(), "127.0.123.1:123 is already taken");

        const QString conf = m_dir.filePath(QStringLiteral("chrony.conf"));
        QFile file(conf);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("port 123\n"
                                  "bindaddress %1\n"
                                  "local stratum 8\n"
                                  "allow 127.0.0.0/8\n"
                                  "cmdport 0\n"
                                  "pidfile %2/chronyd.pid\n"
                                  "driftfile %2/chrony.drift\n")
                       .arg(kAddress, m_dir.path())
                       .toUtf8());
        file.close();

        m_chronyd.setProcessChannelMode(QProcess::MergedChannels);
        m_chronyd.start(chronyd, {QStringLiteral("-f"), conf, QStringLiteral("-d"), QStringLiteral("-x"),
                                  QStringLiteral("-u"), QStringLiteral("root")});
        QVERIFY2(m_chronyd.waitForStarted(5000), qPrintable(m_chronyd.errorString()));
        QTRY_VERIFY2_WITH_TIMEOUT(udpPortBound() || m_chronyd.state() != QProcess::Running, "chronyd did not bind",
                                  5000);
        QVERIFY2(m_chronyd.state() == QProcess::Running, m_chronyd.readAll().constData());
    }

    void cleanupTestCase()
    {
        if (m_chronyd.state() == QProcess::NotRunning)
            return;
        m_chronyd.terminate(); // SIGTERM to the process we started, by its pid
        if (!m_chronyd.waitForFinished(5000)) {
            m_chronyd.kill();
            m_chronyd.waitForFinished(2000);
        }
    }

    void servesCurrentTime()
    {
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = kAddress;
        const QDateTime before = QDateTime::currentDateTime();
        const QDateTime time = sntp.DateTime();
        const QDateTime after = QDateTime::currentDateTime();
        QVERIFY2(time.isValid(), m_chronyd.readAll().constData());
        QCOMPARE(time.timeSpec(), Qt::LocalTime);
        // Same machine, same clock: the server's time lies within the query.
        QVERIFY2(time >= before.addMSecs(-1) && time <= after.addMSecs(1),
                 qPrintable(time.toString(Qt::ISODateWithMs) + QStringLiteral(" not in ")
                            + before.toString(Qt::ISODateWithMs) + QStringLiteral("..")
                            + after.toString(Qt::ISODateWithMs)));
        QVERIFY(sntp.Active());
        sntp.Disconnect();
        QVERIFY(!sntp.Active());
    }

    // chronyd answers a known client once more right away (no rate limit
    // without "ratelimit"); the second query must be as good as the first.
    void answersAgain()
    {
        TIdSNTP sntp(ProbeWaits::kNtpMs);
        sntp.Host = kAddress;
        QVERIFY(sntp.DateTime().isValid());
        QVERIFY(sntp.DateTime().isValid());
    }
};

QTEST_GUILESS_MAIN(TestSntpChrony)
#include "tst_tidsntp_chrony.moc"
