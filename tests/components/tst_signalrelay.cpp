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

enum class Stage { Installed, OneSignalPending, Destroyed };

// The child's own status: 0 when it got past every signal it was sent.
[[noreturn]] void runChild(Stage stage, int signal)
{
    {
        SignalRelay relay;
        if (!relay.install())
            ::_exit(90);
        if (stage == Stage::OneSignalPending)
            ::raise(signal); // passed on through the pipe, not the end
        if (stage != Stage::Destroyed) {
            ::raise(signal);
            ::_exit(0);
        }
    }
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
    QTest::addColumn<int>("stage");
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("one SIGTERM goes on") << int(Stage::Installed) << SIGTERM << 0;
    QTest::addRow("second SIGINT ends") << int(Stage::OneSignalPending) << SIGINT << 130;
    QTest::addRow("second SIGTERM ends") << int(Stage::OneSignalPending) << SIGTERM << 143;
    QTest::addRow("SIGTERM after the relay is gone") << int(Stage::Destroyed) << SIGTERM << 143;
    QTest::addRow("SIGINT after the relay is gone") << int(Stage::Destroyed) << SIGINT << 130;
}

void TestSignalRelay::exitStatus()
{
    QFETCH(int, stage);
    QFETCH(int, signal);
    QFETCH(int, exitCode);
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0)
        runChild(Stage(stage), signal);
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
