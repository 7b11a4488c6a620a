// "Fast checkup" as the user left it: kept in Qt's per-user settings (here a
// temporary folder), never in the settings file beside the program; and the
// status bar's hint after a sequential run that waited out its time-outs.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include "app/TForm_Main.h"
#include "app/UserSettings.h"
#include "common/ProbeWaits.h"
#include "tests/support/MainWindowControls.h"
#include "tests/support/UserSettingsSandbox.h"
#include "tests/support/WindowDriver.h"
#include "ui/ErrorBox.h"

namespace {

// As a deployment writes it, with a comment and CRLF line ends: a program
// that rewrote the file would not keep either.
const QByteArray kIni = "; the portal's servers, read by vpncheckup\r\n"
                        "[GENERAL]\r\n"
                        "vovpnserverip = 127.0.0.1\r\n"
                        "vovpnservername=127.0.0.1\r\n"
                        "ApplicationName=\"Testportal\"\r\n";

// Every file below a folder with its size and time of last change.
QStringList filesIn(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        files << QStringLiteral("%1 %2 %3")
                     .arg(info.filePath())
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch());
    }
    files.sort();
    return files;
}

} // namespace

class TestFastCheckupChoice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rememberedPerUserAndNotInTheIni();
    void hintNeedsTwoLinesThatWaitedOut_data();
    void hintNeedsTwoLinesThatWaitedOut();
    void hintAfterASlowSequentialRunOnly_data();
    void hintAfterASlowSequentialRunOnly();

private:
    UserSettingsSandbox m_userSettings;
    QStringList m_errors;
};

void TestFastCheckupChoice::initTestCase()
{
    QVERIFY(m_userSettings.isValid());
    // Error and warning boxes alike fail the case in cleanup.
    const auto keep = [this](const QString &text) { m_errors << text; };
    ErrorBox::setHandler(keep);
    ErrorBox::setWarningHandler(keep);
}

void TestFastCheckupChoice::init()
{
    m_errors.clear();
    // A driver points the settings at its own folder: back to ours.
    QVERIFY(m_userSettings.reset());
}

void TestFastCheckupChoice::cleanup()
{
    TForm_Main::setIniPathOverride(QString());
    QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
}

// Off at a user's first start; on, it stays on through a restart of the
// window until the user turns it off. The settings file beside the program
// is neither written nor joined by another file.
void TestFastCheckupChoice::rememberedPerUserAndNotInTheIni()
{
    QTemporaryDir programDir;
    QVERIFY(programDir.isValid());
    const QString ini = programDir.filePath(QStringLiteral("vpncheckup.INI"));
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(kIni) == kIni.size());
    }
    // An older time stamp, so that a write within the same second shows.
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    }
    const QStringList before = filesIn(programDir.path());
    TForm_Main::setIniPathOverride(ini);

    const auto startWindow = [] { return std::make_unique<TForm_Main>(); };
    auto w = startWindow();
    QVERIFY(!controlsOf(*w).fastcheckup->isChecked());
    controlsOf(*w).fastcheckup->trigger();
    QVERIFY(controlsOf(*w).fastcheckup->isChecked());
    w.reset();

    w = startWindow();
    QVERIFY(controlsOf(*w).fastcheckup->isChecked());
    QVERIFY(UserSettings::fastCheckup());
    // In the user's settings under the program's names.
    const QString stored = QDir(m_userSettings.path())
                               .filePath(QStringLiteral("%1/%2.ini")
                                             .arg(QLatin1String(UserSettings::kOrganisation),
                                                  QLatin1String(UserSettings::kApplication)));
    QVERIFY2(QFileInfo::exists(stored), qPrintable(filesIn(m_userSettings.path()).join(u'\n')));
    QCOMPARE(QSettings(stored, QSettings::IniFormat).value(QStringLiteral("window/fastcheckup")).toBool(), true);
    controlsOf(*w).fastcheckup->trigger();
    w.reset();

    w = startWindow();
    QVERIFY(!controlsOf(*w).fastcheckup->isChecked());
    w.reset();

    QCOMPARE(filesIn(programDir.path()), before);
    QFile file(ini);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), kIni);
}

void TestFastCheckupChoice::hintNeedsTwoLinesThatWaitedOut_data()
{
    QTest::addColumn<QStringList>("reasons"); // the run's lines, each with 4000 ms elapsed
    QTest::addColumn<QString>("hint");        // how the hint starts; empty: none
    QTest::addRow("nothing waited") << QStringList{"answered", "refused", "port-unreachable"} << QString();
    // A fast run waits as long for one silent probe as a sequential one.
    QTest::addRow("one line waited") << QStringList{"answered", "timeout", "refused"} << QString();
    QTest::addRow("two lines waited")
        << QStringList{"timeout", "answered", "no-answer"}
        << "2 lines waited out their time-outs one after the other (8.0 s in all): Settings → \"Fast checkup";
    QTest::addRow("silence of every kind")
        << QStringList{"resolver-timeout", "no-reply", "timeout", "no-answer", "proxy-timeout", "refused-locally"}
        << "5 lines waited out their time-outs one after the other (20.0 s in all)";
}

void TestFastCheckupChoice::hintNeedsTwoLinesThatWaitedOut()
{
    QFETCH(QStringList, reasons);
    QFETCH(QString, hint);
    QList<LineOutcome> run;
    for (const QString &reason : reasons) {
        LineOutcome why;
        why.reason = reason;
        why.elapsedMs = 4000;
        run.append(why);
    }
    const QString shown = TForm_Main::fastCheckupHint(run);
    if (hint.isEmpty())
        QCOMPARE(shown, QString());
    else
        QVERIFY2(shown.startsWith(hint), qPrintable(shown));
}

void TestFastCheckupChoice::hintAfterASlowSequentialRunOnly_data()
{
    QTest::addColumn<bool>("fast");
    QTest::addRow("sequential") << false;
    QTest::addRow("fast") << true;
}

// A proxy on loopback that takes every connection and never answers: each
// of the three tunnel requests waits out its time-out, one after the other
// in the sequential run and together in the fast one.
void TestFastCheckupChoice::hintAfterASlowSequentialRunOnly()
{
    QFETCH(bool, fast);
    QTcpServer silentProxy;
    QVERIFY(silentProxy.listen(QHostAddress::LocalHost, 0));
    vce2::CheckupSettings s;
    s.vpnServerName = s.vpnServerIp = s.checkServerName = s.checkServerIp = QStringLiteral("127.0.0.1");
    s.ntpHost = QStringLiteral("127.0.0.1");
    s.useProxy = true;
    s.proxyName = QStringLiteral("127.0.0.1");
    s.proxyPort = QString::number(silentProxy.serverPort());
    s.fast = fast;
    vce2::WindowDriver driver;
    QVERIFY(driver.open(s));
    driver.start();
    qint64 elapsed = 0;
    QVERIFY(driver.waitForEnd(3 * ProbeWaits::kProxyLimitMs + 20000, &elapsed));
    qInfo("run took %lld ms", elapsed);

    const MainWindowControls c(*driver.window());
    int silent = 0;
    for (int i = 0; i < c.LV->topLevelItemCount(); ++i)
        silent += TForm_Main::outcomeOf(c.LV->topLevelItem(i)).reason == QLatin1String("proxy-timeout");
    QCOMPARE(silent, 3);
    const QString message = c.StatusBar1->currentMessage();
    if (fast) {
        // The waits overlapped: one time-out and some slack, no hint.
        QVERIFY2(elapsed < 2 * ProbeWaits::kProxyLimitMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(!message.contains(QStringLiteral("Fast checkup")), qPrintable(message));
    } else {
        QVERIFY2(elapsed >= 3 * ProbeWaits::kProxyLimitMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(message.startsWith(QStringLiteral("3 lines waited out their time-outs one after the other (")),
                 qPrintable(message));
        QVERIFY2(message.endsWith(
                     QStringLiteral("s in all): Settings → \"Fast checkup (all probes at once)\" waits for them "
                                    "together.")),
                 qPrintable(message));
        // A selected line takes the status bar; without one, the hint is back.
        c.LV->setCurrentItem(c.LV->topLevelItem(0));
        c.LV->setCurrentItem(nullptr);
        QCOMPARE(c.StatusBar1->currentMessage(), message);
        // The next run starts without it.
        QTest::mouseClick(c.BtnCheckup, Qt::LeftButton);
        QTest::mouseClick(c.BtnCancelCheck, Qt::LeftButton);
        QVERIFY(driver.waitForEnd(10000));
        QVERIFY2(!c.StatusBar1->currentMessage().contains(QStringLiteral("Fast checkup")),
                 qPrintable(c.StatusBar1->currentMessage()));
    }
}

QTEST_MAIN(TestFastCheckupChoice)
#include "tst_fastcheckup_choice.moc"
