// The countdown rules of TTimer, which the probes' time-outs rely on.
#include <QElapsedTimer>
#include <QtTest>

#include "components/TTimer.h"

class TstTTimer : public QObject
{
    Q_OBJECT
private slots:
    void countdown_data();
    void countdown();
    void disabledTimerNeverTicks();
};

void TstTTimer::countdown_data()
{
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("changeAt");       // ms after the first enabling
    QTest::addColumn<QString>("change");     // what happens then
    QTest::addColumn<int>("expectedTickAt"); // ms after the first enabling
    QTest::addRow("enabling an enabled timer does not restart") << 600 << 300 << "enable" << 600;
    QTest::addRow("the same interval changes nothing") << 600 << 300 << "interval 600" << 600;
    QTest::addRow("another interval restarts the countdown") << 600 << 300 << "interval 500" << 800;
    QTest::addRow("disable and enable restarts the countdown") << 600 << 300 << "disable enable" << 900;
}

void TstTTimer::countdown()
{
    QFETCH(int, interval);
    QFETCH(int, changeAt);
    QFETCH(QString, change);
    QFETCH(int, expectedTickAt);
    TTimer timer;
    timer.setInterval(interval);
    QElapsedTimer clock;
    qint64 tickAt = -1;
    timer.OnTimer = [&] {
        timer.setEnabled(false); // one tick per arming, as the probes' handlers do
        tickAt = clock.elapsed();
    };
    clock.start();
    timer.setEnabled(true);
    QTimer::singleShot(changeAt, &timer, [&] {
        if (change == QLatin1String("enable")) {
            timer.setEnabled(true);
        } else if (change.startsWith(QLatin1String("interval "))) {
            timer.setInterval(change.mid(9).toInt());
        } else {
            timer.setEnabled(false);
            timer.setEnabled(true);
        }
    });
    QTRY_VERIFY_WITH_TIMEOUT(tickAt >= 0, 3000);
    QVERIFY2(qAbs(tickAt - expectedTickAt) < 60, qPrintable(QString::number(tickAt)));
    QVERIFY(!timer.Enabled());
}

void TstTTimer::disabledTimerNeverTicks()
{
    TTimer timer;
    int ticks = 0;
    timer.OnTimer = [&] { ++ticks; };
    timer.setInterval(100); // stored only
    QCOMPARE(timer.Interval(), 100);
    timer.setEnabled(true);
    timer.setEnabled(false);
    // A reference timer of twice the interval, started after: by its tick a
    // countdown left running would have ended (with room for early timers).
    TTimer reference;
    int referenceTicks = 0;
    reference.OnTimer = [&] {
        ++referenceTicks;
        reference.setEnabled(false);
    };
    reference.setInterval(200);
    reference.setEnabled(true);
    QTRY_COMPARE_WITH_TIMEOUT(referenceTicks, 1, 3000);
    QCOMPARE(ticks, 0);
}

QTEST_GUILESS_MAIN(TstTTimer)
#include "tst_ttimer.moc"
