// The relay's promises as a process sees them from outside: the first signal
// is passed on and the program goes on; a second one, or any signal once the
// relay is gone (the program's teardown), ends it at once with 128 + the
// signal's number: a normal exit, never death by the signal, which a caller
// would read as a crash. Each case runs in a child of its own, since the
// handlers are the process's.
#include <QCoreApplication>
#include <QTest>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "components/SignalRelay.h"

namespace {

// Sends itself `whileInstalled` signals with the relay installed, then
// `afterwards` more once it is destroyed. The child's status is 0 when it got
// past all of them.
[[noreturn]] void runChild(int signal, int whileInstalled, int afterwards)
{
    {
        SignalRelay relay;
        if (!relay.install())
            ::_exit(90);
        for (int i = 0; i < whileInstalled; ++i)
            ::raise(signal);
    }
    for (int i = 0; i < afterwards; ++i)
        ::raise(signal);
    ::_exit(0);
}

} // namespace

class TestSignalRelay : public QObject
{
    Q_OBJECT
private slots:
    void exitStatus_data();
    void exitStatus();
    void firstSignalIsPassedOn();
};

void TestSignalRelay::exitStatus_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("whileInstalled");
    QTest::addColumn<int>("afterwards");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("one SIGTERM goes on") << SIGTERM << 1 << 0 << 0;
    QTest::addRow("second SIGINT ends") << SIGINT << 2 << 0 << 130;
    QTest::addRow("second SIGTERM ends") << SIGTERM << 2 << 0 << 143;
    QTest::addRow("SIGTERM after the relay is gone") << SIGTERM << 0 << 1 << 143;
    QTest::addRow("SIGINT after the relay is gone") << SIGINT << 0 << 1 << 130;
}

void TestSignalRelay::exitStatus()
{
    QFETCH(int, signal);
    QFETCH(int, whileInstalled);
    QFETCH(int, afterwards);
    QFETCH(int, exitCode);
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        runChild(signal, whileInstalled, afterwards);
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), exitCode);
}

void TestSignalRelay::firstSignalIsPassedOn()
{
    SignalRelay relay;
    QVERIFY(relay.install());
    QList<int> received;
    connect(&relay, &SignalRelay::received, this, [&received](int signal) { received.append(signal); });
    ::raise(SIGINT);
    QTRY_COMPARE_WITH_TIMEOUT(received, QList<int>{SIGINT}, 5000);
}

QTEST_GUILESS_MAIN(TestSignalRelay)
#include "tst_signalrelay.moc"
