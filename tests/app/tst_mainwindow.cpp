// The main window: start-up from the INI file and the logo, the layout, and
// the run control (armed, running, idle; cancel; an error escaping a run).
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>
#include <algorithm>
#include <cstdio>

#include "app/TForm_Main.h"
#include "checkup/CheckupEngine.h"
#include "common/ProbeWaits.h"
#include "common/ReasonAdvice.h"
#include "report/TForm_Report.h"
#include "tests/support/MainWindowControls.h"
#include "tests/support/PacWebServer.h"
#include "tests/support/UserSettingsSandbox.h"
#include "ui/ErrorBox.h"

namespace {

using Row = ResultRow;

QList<Row> rows(QTreeWidget *list, int textColumn)
{
    return TForm_Main::rowsOf(list, textColumn);
}

QString describe(const QList<Row> &list)
{
    QStringList lines;
    for (const Row &r : list)
        lines << QStringLiteral("(%1, \"%2\")").arg(int(r.status)).arg(r.text);
    return lines.join(u'\n');
}

// Settings that keep every run on loopback: nothing leaves the machine.
const QByteArray kLoopbackIni = "[GENERAL]\n"
                                "vservername_ip=127.0.0.1\n"
                                "vservername=127.0.0.1\n"
                                "vovpnserverip=127.0.0.1\n"
                                "vovpnservername=127.0.0.1\n"
                                "ApplicationName=Testportal\n";

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT
public:
    static int printStartup();

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void initialState();
    void layout();
    void focusOrder();
    void startupFromCopiedExecutable_data();
    void startupFromCopiedExecutable();
    void settingsShowAtStartup_data();
    void settingsShowAtStartup();
    void startFollowsTheServerTheCheckupNeeds();
    void brokenLogoShowsErrorAndStartupGoesOn_data();
    void brokenLogoShowsErrorAndStartupGoesOn();

    void addResult();
    void rowsAreAsHighAsTheIcons();
    void clickSelectsWithoutScrollingSideways();
    void firewallRulesPageAndReport();
    void reasonsShowAsTooltipAndInTheStatusBar();
    void detailsPaneShowsTheSelectedLineInFull_data();
    void detailsPaneShowsTheSelectedLineInFull();
    void detailsPaneFollowsTheList();
    void allportsToggles();
    void thisComputersProxyFillsTheFields_data();
    void thisComputersProxyFillsTheFields();
    void theProxyLookUpKeepsTheWindowAndCancels();
    void aProxyTheNetworkNamedGetsCredentialsOnlyWhenAllowed();
    void startArmsAndTwoClicksStartOneRun_data();
    void startArmsAndTwoClicksStartOneRun();
    void errorEscapingARun();
    void closingDuringARunWaitsForItsEnd();
    void passwordShowsAsterisks();
    void errorBoxShowsPlainText();

private:
    std::unique_ptr<TForm_Main> makeWindow(const QByteArray &ini = kLoopbackIni);

    QTemporaryDir m_dir;
    UserSettingsSandbox m_userSettings; // where every window here keeps "Fast checkup"
    QStringList m_errors;
    QStringList m_warnings; // the warning boxes shown
};

int TestMainWindow::printStartup()
{
    // Runs as a renamed copy of this program: reads the INI beside the copy.
    TForm_Main w;
    std::printf("title=%s\n", qPrintable(w.windowTitle()));
    std::printf("CheckServerIp=%s\nCheckServerName=%s\nVpnServerIp=%s\nVpnServerName=%s\nPortalName=%s\n",
                qPrintable(w.engine().settings().CheckServerIp), qPrintable(w.engine().settings().CheckServerName),
                qPrintable(w.engine().settings().VpnServerIp), qPrintable(w.engine().settings().VpnServerName),
                qPrintable(w.engine().settings().PortalName));
    std::printf("ntp=%s\nlogo=%dx%d\n", qPrintable(controlsOf(w).Edt_NTPHost->text()),
                controlsOf(w).Image1->pixmap().width(), controlsOf(w).Image1->pixmap().height());
    for (int i = 0; i < 3; ++i)
        std::printf("summary%d=%s|%d\n", i, qPrintable(controlsOf(w).LV_Results->topLevelItem(i)->text(0)),
                    controlsOf(w).LV_Results->topLevelItem(i)->data(0, Qt::UserRole).toInt());
    return 0;
}

void TestMainWindow::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(m_userSettings.isValid());
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    ErrorBox::setWarningHandler([this](const QString &text) { m_warnings << text; });
}

void TestMainWindow::init()
{
    m_errors.clear();
    m_warnings.clear();
    QVERIFY(m_userSettings.reset());
}

void TestMainWindow::cleanup()
{
    TForm_Main::setIniPathOverride(QString());
    QVERIFY(!QApplication::overrideCursor());
}

std::unique_ptr<TForm_Main> TestMainWindow::makeWindow(const QByteArray &ini)
{
    const QString path = m_dir.filePath(QStringLiteral("settings.INI"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        return nullptr;
    file.close();
    TForm_Main::setIniPathOverride(path);
    auto w = std::make_unique<TForm_Main>();
    w->setReportWindow(new TForm_Report(w.get()));
    return w;
}

void TestMainWindow::initialState()
{
    auto w = makeWindow();
    QVERIFY(controlsOf(*w).BtnCheckup->isEnabled());
    QVERIFY(!controlsOf(*w).BtnCancelCheck->isEnabled());
    QVERIFY(controlsOf(*w).BtnReport->isEnabled());
    QCOMPARE(controlsOf(*w).LV->topLevelItemCount(), 0);
    QCOMPARE(controlsOf(*w).LV_Results->topLevelItemCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(controlsOf(*w).LV_Results->topLevelItem(i)->text(0), QString());
        QVERIFY(controlsOf(*w).LV_Results->topLevelItem(i)->icon(0).isNull());
    }
    QCOMPARE(controlsOf(*w).Edt_NTPHost->text(), QStringLiteral("pool.ntp.org"));
    QVERIFY(controlsOf(*w).RBtnNoProxy->isChecked());
    QVERIFY(!controlsOf(*w).Rbtnuseproxy->isChecked());
    for (QLineEdit *e : {controlsOf(*w).Edt_Proxyname, controlsOf(*w).EdtProxyport, controlsOf(*w).Edtusername,
                         controlsOf(*w).EdtPassword})
        QVERIFY(e->text().isEmpty() && e->isEnabled());
    QCOMPARE(controlsOf(*w).EdtPassword->echoMode(), QLineEdit::Password);
    QVERIFY(!controlsOf(*w).allports->isChecked());
    QCOMPARE(w->engine().settings().PortalName, QStringLiteral("Testportal"));
    QCOMPARE(controlsOf(*w).Image1->pixmap().size(), QSize(204, 48));
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::layout()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const MainWindowControls controls(*w);
    const MainWindowControls *ui = &controls;
    QCOMPARE(ui->Pnl_Client->height() + ui->StatusBar1->height(), 605);
    QCOMPARE(w->width(), 749);
    QCOMPARE(ui->Pnl_top->height(), 60);
    QCOMPARE(ui->StatusBar1->height(), 19);
    QCOMPARE(ui->BtnCheckup->geometry(), QRect(16, 11, 129, 44));
    QCOMPARE(ui->BtnCancelCheck->geometry(), QRect(168, 11, 129, 44));
    QCOMPARE(ui->BtnReport->geometry(), QRect(324, 11, 129, 44));
    QCOMPARE(ui->BtnCheckup->text(), QStringLiteral("Start Checkup"));
    QCOMPARE(ui->BtnCancelCheck->text(), QStringLiteral("Cancel Checkup"));
    QCOMPARE(ui->BtnReport->text(), QStringLiteral("Report"));
    QCOMPARE(ui->Image1->geometry().right(), ui->Pnl_top->width() - 1 - 4);
    QCOMPARE(ui->Panel1->width(), 276);
    // The result list keeps its place at the top left; the details pane
    // sits under it in a splitter of the same width.
    const QPoint listAt = ui->LV->mapTo(w.get(), QPoint(0, 0));
    QCOMPARE(listAt, ui->Pnl_Client->mapTo(w.get(), QPoint(0, 60)));
    QCOMPARE(ui->ResultSplitter->orientation(), Qt::Vertical);
    QCOMPARE(ui->ResultSplitter->indexOf(ui->LV), 0);
    QCOMPARE(ui->ResultSplitter->indexOf(ui->Pnl_Details), 1);
    QCOMPARE(ui->ResultSplitter->width(), 749 - 276);
    QVERIFY2(ui->LV->height() >= 8 * 32, qPrintable(QString::number(ui->LV->height())));
    QVERIFY(ui->Pnl_Details->isVisible());
    QCOMPARE(ui->CopyDetails->text(), QStringLiteral("Copy"));
    QCOMPARE(ui->GroupBox1->height(), 248);
    QCOMPARE(ui->GroupBox3->height(), 56);
    QCOMPARE(ui->GroupBox2->height(), 136);
    QCOMPARE(ui->GroupBox1->title(), QStringLiteral("Proxy"));
    QCOMPARE(ui->GroupBox3->title(), QStringLiteral("NTP Host"));
    QCOMPARE(ui->GroupBox2->title(), QStringLiteral("Result for VPN functionality"));
    QCOMPARE(ui->RBtnNoProxy->pos(), QPoint(16, 24));
    QCOMPARE(ui->Rbtnuseproxy->pos(), QPoint(16, 64));
    QCOMPARE(ui->Edt_Proxyname->geometry(), QRect(88, 88, 169, 21));
    QCOMPARE(ui->EdtProxyport->geometry(), QRect(88, 133, 169, 21));
    QCOMPARE(ui->Edtusername->geometry(), QRect(88, 168, 169, 21));
    QCOMPARE(ui->EdtPassword->geometry(), QRect(88, 208, 169, 21));
    QCOMPARE(ui->Edt_NTPHost->geometry(), QRect(88, 19, 169, 21));
    QCOMPARE(ui->LV->columnWidth(0), 50);
    QCOMPARE(ui->LV->columnWidth(1), 800);
    QVERIFY(ui->LV->isHeaderHidden());
    QVERIFY(ui->LV_Results->isHeaderHidden());
    QCOMPARE(ui->LV->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(ui->LV->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(ui->File1->title(), QStringLiteral("Program"));
    QCOMPARE(ui->close1->text(), QStringLiteral("close"));
    QCOMPARE(ui->Settings->title(), QStringLiteral("Settings"));
    QCOMPARE(ui->allports->text(), QStringLiteral("Check all ports"));
}

void TestMainWindow::focusOrder()
{
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const MainWindowControls controls(*w);
    const MainWindowControls *ui = &controls;
    const QList<QWidget *> expected = {ui->LV,          ui->RBtnNoProxy, ui->Edt_Proxyname, ui->EdtProxyport,
                                       ui->Edtusername, ui->EdtPassword, ui->LV_Results,    ui->Edt_NTPHost,
                                       ui->BtnCheckup,  ui->BtnReport};
    // The cancel button is disabled at start, so the chain skips it.
    ui->LV->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(ui->LV));
    for (int i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget()->objectName(), expected[i]->objectName());
    }
}

void TestMainWindow::startupFromCopiedExecutable_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("iniName");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");
    const QStringList defaults = {"CheckServerIp=192.0.2.10", "CheckServerName=check.example.net",
                                  "VpnServerIp=192.0.2.20", "VpnServerName=vpn.example.net", "PortalName=Velorna"};
    QTest::addRow("no INI: defaults") << "probe"
                                      << "" << QByteArray() << (QStringList{"title=probe V1.1.3"} + defaults);
    QTest::addRow("renamed with extension reads probe.INI")
        << "probe.exe"
        << "probe.INI" << QByteArray("[general]\nVSERVERNAME=mine.test\nApplicationName=\n")
        << QStringList{"title=probe V1.1.3", "CheckServerName=mine.test", "PortalName=", "CheckServerIp=192.0.2.10"};
    QTest::addRow("lower-case ini name is read") << "tool"
                                                 << "tool.ini" << QByteArray("[GENERAL]\nvservername=lower.test\n")
                                                 << QStringList{"title=tool V1.1.3", "CheckServerName=lower.test"};
    QTest::addRow("all five keys")
        << "vpncheckup"
        << "vpncheckup.INI"
        << QByteArray("[GENERAL]\r\nvservername_ip=198.18.0.1\r\nvservername='c.test'\r\nvovpnserverip=198.18.0.2\r\n"
                      "vovpnservername=\"v.test\"\r\nApplicationName=  Portal X  \r\n")
        << QStringList{"CheckServerIp=198.18.0.1", "CheckServerName=c.test", "VpnServerIp=198.18.0.2",
                       "VpnServerName=v.test", "PortalName=Portal X"};
}

void TestMainWindow::startupFromCopiedExecutable()
{
    QFETCH(QString, name);
    QFETCH(QString, iniName);
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(name);
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    if (!iniName.isEmpty()) {
        QFile f(dir.filePath(iniName));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(ini);
    }
    QProcess p;
    p.start(copy, {QStringLiteral("--print-startup")});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n');
    for (const QString &line : expected)
        QVERIFY2(lines.contains(line), qPrintable(line + QStringLiteral(" not in\n") + lines.join(u'\n')));
    QVERIFY(lines.contains(QStringLiteral("ntp=pool.ntp.org")));
    QVERIFY(lines.contains(QStringLiteral("summary0=|-1")));
    QVERIFY(lines.contains(QStringLiteral("summary2=|-1")));
    // Start-up never writes the INI file.
    if (iniName.isEmpty())
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{name});
}

void TestMainWindow::settingsShowAtStartup_data()
{
    QTest::addColumn<QString>("fileName"); // the window looks for settings.INI; empty: no file
    QTest::addColumn<QByteArray>("ini");   // with "folder": a folder of that name
    QTest::addColumn<bool>("startEnabled");
    QTest::addColumn<QString>("status"); // how the status bar starts; %1: the file's path
    QTest::addColumn<QString>("ntp");
    QTest::addColumn<QString>("warning"); // the warning box at start; %1: the file's path; empty: none

    const QString noVpn = QStringLiteral("%1: the VPN server is not set (neither vovpnservername nor vovpnserverip "
                                         "in [GENERAL]): the built-in example server is not checked");
    QTest::addRow("read") << "settings.INI" << kLoopbackIni << true << "Settings read from %1"
                          << "pool.ntp.org" << QString();
    QTest::addRow("lower-case extension") << "settings.ini" << kLoopbackIni << true << "Settings read from %1"
                                          << "pool.ntp.org" << QString();
    // The example servers are nobody's: no start, and the box says where
    // the file was looked for.
    QTest::addRow("no file") << QString() << QByteArray() << false
                             << "No settings file (%1): the built-in example servers are not checked"
                             << "pool.ntp.org"
                             << "No settings file (%1): the built-in example servers are not checked";
    QTest::addRow("address that is a word")
        << "settings.INI" << QByteArray("[GENERAL]\nvservername_ip=127.0.0.1\nvovpnserverip=not-an-ip\n") << true
        << "Settings read from %1. Warning: %1: vovpnserverip=\"not-an-ip\" is not an IPv4 address"
        << "pool.ntp.org"
        << "%1: vovpnserverip=\"not-an-ip\" is not an IPv4 address; it is used as written";
    QTest::addRow("misspelt key") << "settings.INI" << kLoopbackIni + "vovpnserver_ip=127.0.0.1\n"
                                  << true << "Settings read from %1. Warning: %1 line 7: unknown key"
                                  << "pool.ntp.org"
                                  << "%1 line 7: unknown key \"vovpnserver_ip\" (did you mean vovpnserverip?)";
    QTest::addRow("misspelt section")
        << "settings.INI" << QByteArray("[GENRAL]\nvservername_ip=127.0.0.1\n") << false << noVpn + ". Warning: "
        << "pool.ntp.org"
        << "%1: unknown section [GENRAL] (only [GENERAL] is read)\n%1: no section [GENERAL]: the built-in example "
           "servers are used\n"
               + noVpn;
    QTest::addRow("vntphost") << "settings.INI" << kLoopbackIni + "vntphost=127.0.0.9\n"
                              << true << "Settings read from %1"
                              << "127.0.0.9" << QString();
    QTest::addRow("a folder of that name")
        << "settings.INI" << QByteArray("folder") << false << "Cannot read the settings file %1: "
        << "pool.ntp.org" << QString();
    QTest::addRow("UTF-32") << "settings.INI" << QByteArray("\xFF\xFE\x00\x00[\x00\x00\x00", 8) << false
                            << "Cannot read the settings file %1: the settings file is in UTF-32"
                            << "pool.ntp.org" << QString();
}

// Which settings the window will check shows at start; a file it cannot
// read shows the error box and leaves nothing to start; what it does not
// know, or a server it lacks, shows in a warning box.
void TestMainWindow::settingsShowAtStartup()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, ini);
    QFETCH(bool, startEnabled);
    QFETCH(QString, status);
    QFETCH(QString, ntp);
    QFETCH(QString, warning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(fileName.isEmpty() ? QStringLiteral("settings.INI") : fileName);
    if (ini == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(fileName));
    } else if (!fileName.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(ini) == ini.size());
    }
    TForm_Main::setIniPathOverride(dir.filePath(QStringLiteral("settings.INI")));
    TForm_Main w;
    const auto c = controlsOf(w);
    const QString message = c.StatusBar1->currentMessage();
    QVERIFY2(message.startsWith(status.arg(QDir::toNativeSeparators(path))), qPrintable(message));
    QCOMPARE(c.BtnCheckup->isEnabled(), startEnabled);
    QCOMPARE(c.Edt_NTPHost->text(), ntp);
    if (startEnabled || !warning.isEmpty()) {
        QVERIFY2(m_errors.isEmpty(), qPrintable(m_errors.join(u'\n')));
    } else {
        QCOMPARE(m_errors.size(), 1);
        QCOMPARE(m_errors.constFirst(), message);
        // The example servers are never what a broken file gives.
        QCOMPARE(w.engine().settings().VpnServerIp, QString());
    }
    QCOMPARE(m_warnings, warning.isEmpty() ? QStringList() : QStringList{warning.arg(QDir::toNativeSeparators(path))});
    // Start-up never writes the INI file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(),
             fileName.isEmpty() ? 0 : 1);
}

// The full checkup probes the check server only, the standard one the VPN
// server: which one is chosen decides whether Start Checkup can be used.
void TestMainWindow::startFollowsTheServerTheCheckupNeeds()
{
    auto w = makeWindow("[GENERAL]\nvovpnserverip=127.0.0.1\nvovpnservername=127.0.0.1\n");
    const auto c = controlsOf(*w);
    QVERIFY(c.BtnCheckup->isEnabled());
    QVERIFY(m_warnings.isEmpty());
    c.allports->setChecked(true);
    QVERIFY(!c.BtnCheckup->isEnabled());
    QVERIFY2(c.StatusBar1->currentMessage().contains(QStringLiteral("neither vservername nor vservername_ip")),
             qPrintable(c.StatusBar1->currentMessage()));
    c.allports->setChecked(false);
    QVERIFY(c.BtnCheckup->isEnabled());
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::brokenLogoShowsErrorAndStartupGoesOn_data()
{
    QTest::addColumn<QByteArray>("logo");
    QTest::addColumn<QString>("size");
    QTest::addColumn<bool>("error");
    QImage good(64, 20, QImage::Format_RGB32);
    good.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    good.save(&buffer, "PNG");
    QTest::addRow("valid png replaces the logo") << png << "64x20" << false;
    QTest::addRow("not a png") << QByteArray("GIF89a this is not a png") << "204x48" << true;
    QTest::addRow("truncated png") << png.left(40) << "204x48" << true;
    QTest::addRow("empty file") << QByteArray() << "204x48" << true;
    // A header that claims 100000 x 100000 pixels: the reader refuses it.
    QByteArray huge = png.left(33);
    huge[16] = 0x00;
    huge[17] = 0x01;
    huge[18] = char(0x86);
    huge[19] = char(0xA0);
    huge[20] = 0x00;
    huge[21] = 0x01;
    huge[22] = char(0x86);
    huge[23] = char(0xA0);
    QTest::addRow("huge dimensions") << (huge + png.mid(33)) << "204x48" << true;
}

void TestMainWindow::brokenLogoShowsErrorAndStartupGoesOn()
{
    QFETCH(QByteArray, logo);
    QFETCH(QString, size);
    QFETCH(bool, error);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString copy = dir.filePath(QStringLiteral("vpncheckup"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QFile f(dir.filePath(QStringLiteral("logo.png")));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(logo);
    f.close();
    QProcess p;
    p.start(copy, {QStringLiteral("--print-startup")});
    QVERIFY(p.waitForFinished(30000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QVERIFY2(out.contains(QStringLiteral("logo=") + size), qPrintable(out));
    // The NTP field and the blank summary rows come after the logo.
    QVERIFY(out.contains(QStringLiteral("ntp=pool.ntp.org")));
    QVERIFY(out.contains(QStringLiteral("summary2=|-1")));
    QCOMPARE(out.contains(QStringLiteral("error-box=")), error);
}

void TestMainWindow::addResult()
{
    auto w = makeWindow();
    w->AddResult(ResultStatus::InProgress, QStringLiteral("Trying"));
    w->AddResult(ResultStatus::Failed, QString());
    w->AddResult(ResultStatus::Notice, QStringLiteral("notice"));
    const QList<Row> expected = {{ResultStatus::InProgress, "Trying"},
                                 {ResultStatus::Failed, ""},
                                 {ResultStatus::Notice, "notice"}};
    QCOMPARE(rows(controlsOf(*w).LV, 1), expected);
    QCOMPARE(controlsOf(*w).LV->topLevelItem(0)->text(0), QString());
    QVERIFY(!controlsOf(*w).LV->topLevelItem(1)->icon(0).isNull());
}

void TestMainWindow::reasonsShowAsTooltipAndInTheStatusBar()
{
    auto w = makeWindow();
    const auto c = controlsOf(*w);
    LineOutcome refused;
    refused.kind = QStringLiteral("tcp");
    refused.reason = QStringLiteral("refused-locally");
    refused.detail = QStringLiteral("EPERM from the local firewall");
    refused.errorNumber = 1;
    refused.errorName = QStringLiteral("EPERM");
    refused.elapsedMs = 0.12;
    refused.protocol = QStringLiteral("tcp");
    refused.target = QStringLiteral("198.18.0.10");
    refused.port = 443;
    w->AddResult(ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.0.10 Port 443"), refused);
    w->AddResult(ResultStatus::Notice, QStringLiteral("note"));

    // The list's texts and icons are as without a reason.
    QCOMPARE(rows(c.LV, 1), (QList<Row>{{ResultStatus::Failed, "TCP Connection to 198.18.0.10 Port 443"},
                                        {ResultStatus::Notice, "note"}}));
    QTreeWidgetItem *failed = c.LV->topLevelItem(0);
    // The tooltip leads with what it means and what to ask for, then the
    // code and the facts.
    QCOMPARE(failed->toolTip(1), QStringLiteral("This computer's firewall blocks outgoing TCP 443 to 198.18.0.10.\n"
                                                "Allow outgoing TCP 443 to 198.18.0.10 in this computer's firewall "
                                                "(or ask its admin to).\n"
                                                "refused-locally (EPERM from the local firewall) after 0.1 ms\n"
                                                "System error 1 EPERM\n"
                                                "TCP 198.18.0.10:443"));
    QCOMPARE(failed->toolTip(0), failed->toolTip(1));
    QVERIFY(c.LV->topLevelItem(1)->toolTip(1).isEmpty());

    // The settings line from start-up until a row is selected; a row
    // without a reason clears it.
    QVERIFY2(c.StatusBar1->currentMessage().startsWith(QStringLiteral("Settings read from ")),
             qPrintable(c.StatusBar1->currentMessage()));
    c.LV->setCurrentItem(failed);
    QCOMPARE(c.StatusBar1->currentMessage(),
             QStringLiteral("This computer's firewall blocks outgoing TCP 443 to 198.18.0.10. Allow outgoing TCP 443 "
                            "to 198.18.0.10 in this computer's firewall (or ask its admin to). | ")
                 + refused.summary());
    // A menu's empty status tip does not take the selected row's advice away.
    const QString selected = c.StatusBar1->currentMessage();
    QStatusTipEvent menuTip{QString()};
    QApplication::sendEvent(w.get(), &menuTip);
    QCOMPARE(c.StatusBar1->currentMessage(), selected);
    if (qEnvironmentVariableIsSet("VPNCHECKUP_SCREENSHOT_REASON")) {
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        w->grab().save(qEnvironmentVariable("VPNCHECKUP_SCREENSHOT_REASON"));
    }
    c.LV->setCurrentItem(c.LV->topLevelItem(1));
    QVERIFY(c.StatusBar1->currentMessage().isEmpty());
    QCOMPARE(TForm_Main::outcomeOf(failed), refused);

    // The report's choice of reasons is the report window's own, not a menu item.
    for (const QAction *action : c.Settings->actions())
        QVERIFY2(!action->text().contains(QStringLiteral("report")), qPrintable(action->text()));
}

// Lines of a full checkup whose IPSec failed on UDP 4500: the failed
// port's line, the three verdict lines and the summary rows.
void TestMainWindow::detailsPaneShowsTheSelectedLineInFull_data()
{
    QTest::addColumn<QString>("list"); // "LV" or "LV_Results"
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("pane");

    const QString udp4500 = QStringLiteral(
        "UDP Connection to 198.18.50.2 Port 4500\n"
        "The request UDP 4500 to 198.18.50.2 (the check server) went out and nothing came back: a "
        "firewall on the way drops it, or the server does not answer. Ask the customer's firewall "
        "admin to allow outgoing UDP 4500 to 198.18.50.2 (the check server) and its answers; the VPN "
        "itself needs UDP 4500 to vpn.example.net (203.0.113.5).\n"
        "no-answer (nothing came back within 4000 ms) after 4004.2 ms\n"
        "UDP 198.18.50.2:4500\n"
        "5 bytes sent, 0 received");
    const QString ipsec = QStringLiteral(
        "You are NOT able to establish a IPSec connection. Make sure the ports UDP(500) and "
        "UDP(4500) should be OK in that checkup.\n"
        "UDP 4500 to 198.18.50.2 did not pass; both UDP 500 and UDP 4500 are needed. Follow the advice "
        "of the failed lines above; the firewall rules list what to ask for.\n"
        "failed (UDP(4500) did not pass)");
    const QString openVpn = QStringLiteral("You are able to establish a OpenVPN connection through the checked ports "
                                           "UDP(80), UDP(1194)\n"
                                           "The verdict holds: UDP(80), UDP(1194) passed. Nothing to do.\n"
                                           "passed (UDP(80), UDP(1194))");
    QTest::addRow("failed port of the full checkup") << "LV" << 0 << udp4500;
    QTest::addRow("failed verdict line") << "LV" << 2 << ipsec;
    QTest::addRow("summary row of a failed verdict") << "LV_Results" << int(SummaryRowIpsec) << ipsec;
    QTest::addRow("summary row of a passed verdict") << "LV_Results" << int(SummaryRowOpenVpn) << openVpn;
}

void TestMainWindow::detailsPaneShowsTheSelectedLineInFull()
{
    QFETCH(QString, list);
    QFETCH(int, row);
    QFETCH(QString, pane);
    auto w = makeWindow();
    const auto c = controlsOf(*w);
    // At the window's default size.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));

    w->SetSummaryRow(SummaryRowOpenVpn, ResultStatus::Passed, QStringLiteral("OpenVPN"));
    w->SetSummaryRow(SummaryRowIpsec, ResultStatus::Failed, QStringLiteral("IPSec"));
    w->SetSummaryRow(SummaryRowPortal, ResultStatus::Failed, QStringLiteral("Testportal"));
    LineOutcome silent;
    silent.kind = QStringLiteral("udp");
    silent.reason = QStringLiteral("no-answer");
    silent.detail = QStringLiteral("nothing came back within 4000 ms");
    silent.elapsedMs = 4004.2;
    silent.bytesSent = 5;
    silent.protocol = QStringLiteral("udp");
    silent.target = QStringLiteral("198.18.50.2");
    silent.port = 4500;
    silent.vpnServer = QStringLiteral("vpn.example.net (203.0.113.5)");
    w->AddResult(ResultStatus::Failed, QStringLiteral("UDP Connection to 198.18.50.2 Port 4500"), silent);
    LineOutcome verdict;
    verdict.kind = QStringLiteral("verdict");
    verdict.reason = QStringLiteral("passed");
    verdict.detail = QStringLiteral("UDP(80), UDP(1194)");
    w->AddResult(ResultStatus::Passed,
                 QStringLiteral("You are able to establish a OpenVPN connection through the checked ports UDP(80), "
                                "UDP(1194)"),
                 verdict);
    verdict.reason = QStringLiteral("failed");
    verdict.detail = QStringLiteral("UDP(4500) did not pass");
    verdict.portsFailed = QStringList{QStringLiteral("UDP 4500 to 198.18.50.2")};
    verdict.portsNeeded = QStringLiteral("UDP 500 and UDP 4500");
    w->AddResult(ResultStatus::Failed,
                 QStringLiteral("You are NOT able to establish a IPSec connection. Make sure the ports UDP(500) and "
                                "UDP(4500) should be OK in that checkup."),
                 verdict);
    // Nothing selected: an empty pane, nothing to copy.
    QVERIFY(c.DetailsText->toPlainText().isEmpty());
    QVERIFY(!c.CopyDetails->isEnabled());

    QTreeWidget *view = list == QLatin1String("LV") ? c.LV : c.LV_Results;
    const QRect cell = view->visualItemRect(view->topLevelItem(row));
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(cell.left() + 60, cell.center().y()));
    QCOMPARE(c.DetailsText->toPlainText(), pane);

    // All of it shows at the default size, wrapped: nothing to scroll to.
    QVERIFY(c.DetailsText->isVisible());
    QCOMPARE(c.DetailsText->horizontalScrollBar()->maximum(), 0);
    QVERIFY2(c.DetailsText->document()->size().height() <= c.DetailsText->viewport()->height(),
             qPrintable(QStringLiteral("text %1 px high, pane %2 px")
                            .arg(c.DetailsText->document()->size().height())
                            .arg(c.DetailsText->viewport()->height())));
    QCOMPARE(c.DetailsText->verticalScrollBar()->maximum(), 0);

    // The status bar keeps one line: the advice and the reason's summary.
    const LineOutcome shown = TForm_Main::outcomeOf(list == QLatin1String("LV") ? c.LV->topLevelItem(row)
                                                                                : w->verdictLineOf(row));
    QCOMPARE(c.StatusBar1->currentMessage(), TForm_Main::statusTextOf(shown));
    QVERIFY(!c.StatusBar1->currentMessage().contains(u'\n'));

    // "Copy" puts the pane's text on the clipboard, and is reached by Tab
    // from the list.
    QVERIFY(c.CopyDetails->isEnabled());
    c.LV->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget *>(c.LV));
    QTest::keyClick(c.LV, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(c.CopyDetails));
    QApplication::clipboard()->clear();
    QTest::keyClick(c.CopyDetails, Qt::Key_Space);
    QCOMPARE(QApplication::clipboard()->text(), pane);

    if (qEnvironmentVariableIsSet("VPNCHECKUP_SCREENSHOT_DETAILS") && row == 0 && list == QLatin1String("LV"))
        w->grab().save(qEnvironmentVariable("VPNCHECKUP_SCREENSHOT_DETAILS"));
}

// The pane shows what is selected now: a line without a reason alone; the
// other list's choice replaces it; a new run empties it.
void TestMainWindow::detailsPaneFollowsTheList()
{
    auto w = makeWindow();
    const auto c = controlsOf(*w);
    w->SetSummaryRow(SummaryRowPortal, ResultStatus::Failed, QStringLiteral("Testportal"));
    LineOutcome refused;
    refused.kind = QStringLiteral("tcp");
    refused.reason = QStringLiteral("refused");
    refused.protocol = QStringLiteral("tcp");
    refused.target = QStringLiteral("127.0.0.1");
    refused.port = 80;
    w->AddResult(ResultStatus::Failed, QStringLiteral("TCP Connection to 127.0.0.1 Port 80"), refused);
    w->AddResult(ResultStatus::Notice, QStringLiteral("a line without a reason"));

    c.LV->setCurrentItem(c.LV->topLevelItem(0));
    QVERIFY(c.DetailsText->toPlainText().startsWith(QStringLiteral("TCP Connection to 127.0.0.1 Port 80\n")));
    QVERIFY(c.DetailsText->toPlainText().contains(ReasonAdvice::text(refused)));
    c.LV->setCurrentItem(c.LV->topLevelItem(1));
    QCOMPARE(c.DetailsText->toPlainText(), QStringLiteral("a line without a reason"));
    QVERIFY(c.CopyDetails->isEnabled());

    // The portal's summary row before its verdict line exists: nothing to
    // show, and the list's row is no longer selected.
    c.LV_Results->setCurrentItem(c.LV_Results->topLevelItem(SummaryRowPortal));
    QVERIFY(c.DetailsText->toPlainText().isEmpty());
    QVERIFY(!c.CopyDetails->isEnabled());
    QVERIFY(!c.LV->currentItem());
    QVERIFY(c.LV->selectedItems().isEmpty());
    // Back to the list: the summary row lets go.
    c.LV->setCurrentItem(c.LV->topLevelItem(0));
    QVERIFY(!c.LV_Results->currentItem());
    QVERIFY(c.LV_Results->selectedItems().isEmpty());
    QVERIFY(c.DetailsText->toPlainText().startsWith(QStringLiteral("TCP Connection")));

    // A run clears the list, and the pane with it.
    QTest::mouseClick(c.BtnCheckup, Qt::LeftButton);
    QVERIFY(c.DetailsText->toPlainText().isEmpty());
    QVERIFY(!c.CopyDetails->isEnabled());
    QTest::mouseClick(c.BtnCancelCheck, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(c.BtnCheckup->isEnabled(), 5000);
}

void TestMainWindow::rowsAreAsHighAsTheIcons()
{
    // Rows with and without an icon are alike high, so no icon is clipped.
    auto w = makeWindow();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->SetSummaryRow(SummaryRowPortal, ResultStatus::Failed, QStringLiteral("Portal"));
    w->AddResult(ResultStatus::Passed, QStringLiteral("a"));
    w->AddResult(ResultStatus::Notice, QString());
    for (QTreeWidget *list : {controlsOf(*w).LV_Results, controlsOf(*w).LV}) {
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            QVERIFY2(list->visualItemRect(list->topLevelItem(i)).height() >= 32,
                     qPrintable(list->objectName() + QString::number(i)));
    }
    // The three summary rows fit the group without scrolling.
    QVERIFY(!controlsOf(*w).LV_Results->verticalScrollBar()->isVisible());
    if (qEnvironmentVariableIsSet("VPNCHECKUP_SCREENSHOT"))
        w->grab().save(qEnvironmentVariable("VPNCHECKUP_SCREENSHOT"));
}

void TestMainWindow::clickSelectsWithoutScrollingSideways()
{
    // Two real runs on a loopback address of their own: nothing listens on
    // its TCP 80, 443 and 1194 or UDP 123, so every run has failed rows.
    auto w = makeWindow("[GENERAL]\nvservername_ip=127.0.211.7\nvservername=127.0.211.7\n"
                        "vovpnserverip=127.0.211.7\nvovpnservername=127.0.211.7\nApplicationName=Testportal\n");
    const auto c = controlsOf(*w);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    c.Edt_NTPHost->setText(QStringLiteral("127.0.211.7"));

    const auto iconColumnInView = [&](const char *when) {
        QVERIFY2(c.LV->topLevelItemCount() > 0, when);
        const QRect viewport = c.LV->viewport()->rect();
        for (int i = 0; i < c.LV->topLevelItemCount(); ++i) {
            const QModelIndex icon = c.LV->model()->index(i, 0);
            const QRect cell = c.LV->visualRect(icon);
            const QString row = QStringLiteral("%1, row %2: icon cell %3,%4 %5x%6")
                                    .arg(QLatin1String(when))
                                    .arg(i)
                                    .arg(cell.x())
                                    .arg(cell.y())
                                    .arg(cell.width())
                                    .arg(cell.height());
            // The whole icon cell lies inside the viewport's width, and the
            // row is as high as the icon.
            QVERIFY2(cell.left() >= viewport.left() && cell.left() + 32 <= viewport.right(), qPrintable(row));
            QVERIFY2(cell.height() >= 32, qPrintable(row));
        }
    };

    const auto run = [&] {
        QSignalSpy ended(w.get(), &TForm_Main::runEnded);
        QTest::mouseClick(c.BtnCheckup, Qt::LeftButton);
        QVERIFY(ended.wait(30000));
    };

    run();
    iconColumnInView("after the first run");

    // A click on a failed row's text selects it and scrolls nothing sideways.
    QTreeWidgetItem *failed = nullptr;
    for (int i = 0; i < c.LV->topLevelItemCount() && !failed; ++i) {
        if (c.LV->topLevelItem(i)->data(0, Qt::UserRole).toInt() == int(ResultStatus::Failed))
            failed = c.LV->topLevelItem(i);
    }
    QVERIFY(failed);
    const QRect text = c.LV->visualItemRect(failed);
    QTest::mouseClick(c.LV->viewport(), Qt::LeftButton, {}, QPoint(c.LV->columnWidth(0) + 40, text.center().y()));
    QCOMPARE(c.LV->currentItem(), failed);
    QVERIFY(failed->isSelected());
    // A view scrolls to a pressed cell once the double-click time is over.
    QTest::qWait(QApplication::doubleClickInterval() + 300);
    QCOMPARE(c.LV->horizontalScrollBar()->value(), 0);
    iconColumnInView("after selecting a failed row");
    QVERIFY(!c.StatusBar1->currentMessage().isEmpty());

    // The next run adds its rows wherever the list was left.
    run();
    iconColumnInView("after a second run");

    // Rows added while the user has scrolled sideways are as high as the
    // icons all the same.
    c.LV->horizontalScrollBar()->setValue(c.LV->horizontalScrollBar()->maximum());
    QVERIFY(c.LV->horizontalScrollBar()->value() > 0);
    c.LV->clear();
    w->AddResult(ResultStatus::Failed, QStringLiteral("added while scrolled"));
    w->AddResult(ResultStatus::Passed, QStringLiteral("and another"));
    for (int i = 0; i < c.LV->topLevelItemCount(); ++i)
        QVERIFY2(c.LV->visualItemRect(c.LV->topLevelItem(i)).height() >= 32, qPrintable(QString::number(i)));
}

void TestMainWindow::firewallRulesPageAndReport()
{
    auto w = makeWindow("[GENERAL]\nvservername_ip=127.0.211.8\nvservername=check.test\n"
                        "vovpnserverip=127.0.211.7\nvovpnservername=vpn.test\nApplicationName=Testportal\n");
    const auto c = controlsOf(*w);
    c.Edt_NTPHost->setText(QStringLiteral("127.0.211.9"));
    const auto line = [](const char *kind, const char *reason, const char *protocol, const char *target, int port) {
        LineOutcome why;
        why.kind = QLatin1String(kind);
        why.reason = QLatin1String(reason);
        why.protocol = QLatin1String(protocol);
        why.target = QLatin1String(target);
        why.port = port;
        return why;
    };
    w->AddResult(ResultStatus::Failed, QStringLiteral("TCP Connection to 127.0.211.7 Port 80"),
                 line("tcp", "refused-locally", "tcp", "127.0.211.7", 80));
    w->AddResult(ResultStatus::Failed, QStringLiteral("TCP Connection to 127.0.211.7 Port 443"),
                 line("tcp", "timeout", "tcp", "127.0.211.7", 443));
    w->AddResult(ResultStatus::Passed, QStringLiteral("TCP Connection to 127.0.211.7 Port 1194 (Testportal)"),
                 line("tcp", "answered", "tcp", "127.0.211.7", 1194));
    w->AddResult(ResultStatus::Failed, QStringLiteral("NTP port 123 with 127.0.211.9 failed"),
                 line("ntp", "port-unreachable", "udp", "127.0.211.9", 123));
    // The full checkup's port, blocked here to the check server: the VPN
    // server's row says what was seen there.
    w->AddResult(ResultStatus::Failed, QStringLiteral("UDP Connection to 127.0.211.8 Port 500"),
                 line("udp", "refused-locally", "udp", "127.0.211.8", 500));

    // The menu item, as the window names it.
    QVERIFY(c.File1->actions().contains(c.firewallrules));
    QCOMPARE(c.firewallrules->text(), QStringLiteral("Firewall rules…"));

    // Program → Firewall rules…: every port of the portal with this run's
    // state, and "Copy as text" puts the same page on the clipboard.
    QString shown;
    QString copied;
    w->setRulesViewer([&](QDialog &dialog) {
        auto *text = dialog.findChild<QPlainTextEdit *>(QStringLiteral("RulesText"));
        auto *copy = dialog.findChild<QPushButton *>(QStringLiteral("CopyRules"));
        QVERIFY(text && copy);
        shown = text->toPlainText();
        QApplication::clipboard()->clear();
        copy->click();
        copied = QApplication::clipboard()->text();
    });
    c.firewallrules->trigger();
    const QStringList expected = {
        "TCP 80 vpn.test (127.0.211.7) blocked here (refused-locally)",
        "TCP 443 vpn.test (127.0.211.7) blocked on the way (timeout)",
        "TCP 1194 vpn.test (127.0.211.7) open (answered)",
        "UDP 500 vpn.test (127.0.211.7) not tried; blocked here to the check server IPSec",
        "UDP 4500 vpn.test (127.0.211.7) not tried IPSec",
        "UDP 80 check.test (127.0.211.8) not tried",
        "UDP 500 check.test (127.0.211.8) blocked here (refused-locally)",
        "UDP 123 127.0.211.9 closed at the server (port-unreachable)",
    };
    QStringList simplified;
    for (const QString &l : shown.split(u'\n'))
        simplified << l.simplified();
    for (const QString &rule : expected) {
        const bool found = std::any_of(simplified.cbegin(), simplified.cend(),
                                       [&](const QString &l) { return l.startsWith(rule); });
        QVERIFY2(found, qPrintable(rule + QStringLiteral("\nnot in:\n") + shown));
    }
    QCOMPARE(copied, shown);
    QCOMPARE(shown, FirewallRules::text(w->firewallRules()));

    // The report, with its reasons as the report window opens, has the same
    // rules in its table: one row per rule, its cells as the page words them.
    QTimer::singleShot(0, w->reportWindow(), [&] { w->reportWindow()->done(0); });
    w->BtnReportClick();
    const QString report = w->reportWindow()->Report()->toPlainText();
    const QList<FirewallRule> rules = w->firewallRules();
    QVERIFY(report.contains(QStringLiteral("Firewall rules:\n")));
    for (const FirewallRule &rule : rules) {
        const QString row = rule.service() + u'\n' + rule.destination() + u'\n';
        QVERIFY2(report.contains(row), qPrintable(row + QStringLiteral("\nnot in:\n") + report));
    }
}

void TestMainWindow::allportsToggles()
{
    auto w = makeWindow();
    controlsOf(*w).allports->trigger();
    QVERIFY(controlsOf(*w).allports->isChecked());
    controlsOf(*w).allports->trigger();
    QVERIFY(!controlsOf(*w).allports->isChecked());
    // The fast checkup is off at start and a menu item of its own.
    QVERIFY(controlsOf(*w).fastcheckup->isCheckable());
    QVERIFY(!controlsOf(*w).fastcheckup->isChecked());
    // So is the packet-size mode.
    QVERIFY(controlsOf(*w).checksizes->isCheckable());
    QVERIFY(!controlsOf(*w).checksizes->isChecked());
}

// Settings, "Use this computer's proxy" and the PAC item: the proxy found
// fills the fields and selects "use a Proxy"; direct selects no proxy; a
// PAC that cannot be read changes nothing and says why. Nothing is stored.
void TestMainWindow::thisComputersProxyFillsTheFields_data()
{
    QTest::addColumn<QString>("environment"); // https_proxy; empty: unset
    QTest::addColumn<QByteArray>("pac");      // the PAC file's text; empty: the menu's first item
    QTest::addColumn<bool>("pacMissing");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("port");
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<QString>("status"); // %1: the server

    QTest::addRow("from the environment")
        << "http://127.0.0.1:3128/" << QByteArray() << false << "127.0.0.1"
        << "3128" << true << "Proxy of this computer for %1: 127.0.0.1:3128 (environment)";
    QTest::addRow("PAC file: direct") << "" << QByteArray("function FindProxyForURL(u, h) { return 'DIRECT'; }")
                                      << false << "typed.proxy"
                                      << "8080" << false << "This computer connects to %1 directly";
    QTest::addRow("PAC file: a proxy") << ""
                                       << QByteArray("function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:%P'; }")
                                       << false << "127.0.0.1"
                                       << "%P" << true << "Proxy of this computer for %1: 127.0.0.1:%P (PAC file)";
    QTest::addRow("PAC file missing: nothing changes")
        << "" << QByteArray("x") << true << "typed.proxy"
        << "8080" << false << "Proxy of this computer for %1 not found (PAC file): cannot read";
}

void TestMainWindow::thisComputersProxyFillsTheFields()
{
    QFETCH(QString, environment);
    QFETCH(QByteArray, pac);
    QFETCH(bool, pacMissing);
    QFETCH(QString, name);
    QFETCH(QString, port);
    QFETCH(bool, useProxy);
    QFETCH(QString, status);
    QTcpServer proxy; // a proxy that accepts, for the PAC that names one
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    const QString proxyPort = QString::number(proxy.serverPort());
    port.replace(QStringLiteral("%P"), proxyPort);
    status.replace(QStringLiteral("%P"), proxyPort);
    pac.replace("%P", proxyPort.toLatin1());

    for (const char *variable : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "no_proxy"})
        qunsetenv(variable);
    if (!environment.isEmpty())
        qputenv("https_proxy", environment.toLatin1());
    auto w = makeWindow();
    auto c = controlsOf(*w);
    c.Edt_Proxyname->setText(QStringLiteral("typed.proxy"));
    c.EdtProxyport->setText(QStringLiteral("8080"));
    c.Rbtnuseproxy->setChecked(true);
    if (pac.isEmpty()) {
        c.usesystemproxy->trigger();
    } else {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("proxy.pac"));
        if (!pacMissing) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(pac);
        }
        w->setPacChooser([&file](QInputDialog &dialog) {
            dialog.setTextValue(file);
            dialog.accept();
        });
        QVERIFY(c.Settings->actions().contains(c.usepacfile));
        c.usepacfile->trigger();
        // The look-up runs beside the window; the file must live until it ends.
        QTRY_VERIFY_WITH_TIMEOUT(!w->proxyLookUpRunning(), ProbeWaits::kProxyDiscoveryMs + 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!w->proxyLookUpRunning(), ProbeWaits::kProxyDiscoveryMs + 5000);
    qunsetenv("https_proxy");
    QCOMPARE(c.Edt_Proxyname->text(), name);
    QCOMPARE(c.EdtProxyport->text(), port);
    QCOMPARE(c.Rbtnuseproxy->isChecked(), useProxy || pacMissing);
    QCOMPARE(c.RBtnNoProxy->isChecked(), !useProxy && !pacMissing);
    const ServerSettings &settings = w->engine().settings();
    const QString server = settings.VpnServerName.isEmpty() ? settings.VpnServerIp : settings.VpnServerName;
    const QString message = c.StatusBar1->currentMessage();
    QVERIFY2(message.startsWith(status.arg(server)), qPrintable(message));
}

// A script that loops: the window keeps serving its events while the
// look-up runs, and "Cancel Checkup" ends it long before its bound.
void TestMainWindow::theProxyLookUpKeepsTheWindowAndCancels()
{
    auto w = makeWindow();
    auto c = controlsOf(*w);
    c.Edt_Proxyname->setText(QStringLiteral("typed.proxy"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("loop.pac"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("function FindProxyForURL(u, h) { for (;;) {} }");
    f.close();
    w->setPacChooser([&file](QInputDialog &dialog) {
        dialog.setTextValue(file);
        dialog.accept();
    });
    c.usepacfile->trigger();
    QVERIFY(w->proxyLookUpRunning());
    QVERIFY(!c.BtnCheckup->isEnabled());
    QVERIFY(c.BtnCancelCheck->isEnabled());
    bool served = false;
    QTimer::singleShot(200, w.get(), [&served] { served = true; });
    QTRY_VERIFY_WITH_TIMEOUT(served, 1000);
    QVERIFY(w->proxyLookUpRunning());
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.BtnCancelCheck, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w->proxyLookUpRunning(), 3000);
    // The helper is killed at once, not at the script's 2000 ms.
    QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(c.StatusBar1->currentMessage(), QStringLiteral("The look-up of this computer's proxy was cancelled"));
    QCOMPARE(c.Edt_Proxyname->text(), QStringLiteral("typed.proxy"));
    QVERIFY(c.BtnCheckup->isEnabled());
    QVERIFY(!c.BtnCancelCheck->isEnabled());
}

// A PAC fetched over plain HTTP names the proxy: the network named it. The
// window asks once before the user's credentials go there, and keeps the
// answer; the rules page says where the proxy came from.
void TestMainWindow::aProxyTheNetworkNamedGetsCredentialsOnlyWhenAllowed()
{
    QTcpServer proxy;
    QVERIFY(proxy.listen(QHostAddress::LocalHost, 0));
    PacWebServer web;
    web.files["/proxy.pac"] = "function FindProxyForURL(u, h) { return 'PROXY 127.0.0.1:"
                              + QByteArray::number(proxy.serverPort()) + "'; }";
    QVERIFY(web.start());
    auto w = makeWindow();
    auto c = controlsOf(*w);
    c.Edtusername->setText(QStringLiteral("bob"));
    c.EdtPassword->setText(QStringLiteral("s3cret"));
    w->setPacChooser([&web](QInputDialog &dialog) {
        dialog.setTextValue(web.url("proxy.pac"));
        dialog.accept();
    });
    c.usepacfile->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(!w->proxyLookUpRunning(), ProbeWaits::kProxyDiscoveryMs + 5000);
    QVERIFY(c.Rbtnuseproxy->isChecked());
    QVERIFY2(c.StatusBar1->currentMessage().contains(
                 QStringLiteral("(automatic configuration URL, named by the network)")),
             qPrintable(c.StatusBar1->currentMessage()));
    const QString rules = FirewallRules::text(w->firewallRules());
    QVERIFY2(rules.contains(
                 QStringLiteral("the HTTP proxy (found by automatic configuration URL, named by the network)")),
             qPrintable(rules));

    int asked = 0;
    QString question;
    w->setConsentAnswerer([&](QMessageBox &box) {
        ++asked;
        question = box.text();
        QCOMPARE(box.defaultButton(), box.button(QMessageBox::No));
        box.button(QMessageBox::No)->click();
    });
    // Asked as a run starts, before any request.
    for (int run = 0; run < 2; ++run) {
        QTest::mouseClick(c.BtnCheckup, Qt::LeftButton);
        QTest::mouseClick(c.BtnCancelCheck, Qt::LeftButton);
        QSignalSpy ended(w.get(), &TForm_Main::runEnded);
        QVERIFY(ended.wait(30000));
    }
    QCOMPARE(asked, 1);
    QVERIFY2(question.contains(QStringLiteral("127.0.0.1:%1").arg(proxy.serverPort())), qPrintable(question));
    QVERIFY(!w->sendsProxyCredentials());
    // Typing another proxy by hand: that one is the user's own.
    c.Edt_Proxyname->setText(QStringLiteral("localhost"));
    QVERIFY(w->sendsProxyCredentials());
}

void TestMainWindow::startArmsAndTwoClicksStartOneRun_data()
{
    QTest::addColumn<bool>("allPorts");
    QTest::addColumn<int>("cancelStatus");
    QTest::addColumn<QList<Row>>("summary");
    QTest::addRow("standard") << false << 3
                              << QList<Row>{{ResultStatus::None, ""},
                                            {ResultStatus::None, ""},
                                            {ResultStatus::Failed, "Testportal"}};
    QTest::addRow("all ports") << true << 0
                               << QList<Row>{{ResultStatus::Failed, "OpenVPN"},
                                             {ResultStatus::Failed, "IPSec"},
                                             {ResultStatus::Failed, "Testportal"}};
}

void TestMainWindow::startArmsAndTwoClicksStartOneRun()
{
    QFETCH(bool, allPorts);
    QFETCH(int, cancelStatus);
    QFETCH(QList<Row>, summary);
    auto w = makeWindow();
    w->show();
    w->AddResult(ResultStatus::Passed, QStringLiteral("left from the last run"));
    if (allPorts)
        controlsOf(*w).allports->trigger();

    // Armed: both clicks land before the 100 ms start timer fires.
    QTest::mouseClick(controlsOf(*w).BtnCheckup, Qt::LeftButton);
    QTest::mouseClick(controlsOf(*w).BtnCheckup, Qt::LeftButton);
    QVERIFY(!controlsOf(*w).BtnCheckup->isEnabled());
    QVERIFY(controlsOf(*w).BtnCancelCheck->isEnabled());
    QVERIFY(QApplication::overrideCursor());
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    QCOMPARE(controlsOf(*w).LV->topLevelItemCount(), 0);
    QTest::mouseClick(controlsOf(*w).BtnCancelCheck, Qt::LeftButton);
    QVERIFY(w->engine().cancelRequested());

    // The sequence begins and ends at its first check, with one cancel line.
    QTRY_VERIFY_WITH_TIMEOUT(controlsOf(*w).BtnCheckup->isEnabled(), 5000);
    QVERIFY(!controlsOf(*w).BtnCancelCheck->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    const QList<Row> expected = {{ResultStatus(cancelStatus), "Checkup was canceled by the User"}};
    QCOMPARE(rows(controlsOf(*w).LV, 1), expected);
    QCOMPARE(rows(controlsOf(*w).LV_Results, 0), summary);
    // No second run follows.
    QTest::qWait(300);
    QCOMPARE(controlsOf(*w).LV->topLevelItemCount(), 1);
    QVERIFY(m_errors.isEmpty());
}

void TestMainWindow::errorEscapingARun()
{
    // A name that does not resolve and an empty configured address: the first
    // probe's connect refuses the empty address and the error ends the run.
    auto w = makeWindow("[GENERAL]\nvovpnservername=\nvovpnserverip=\nApplicationName=P\n");
    w->show();
    QTest::mouseClick(controlsOf(*w).BtnCheckup, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(controlsOf(*w).BtnCheckup->isEnabled(), 20000);
    QVERIFY(!controlsOf(*w).BtnCancelCheck->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(m_errors.size(), 1);
    QVERIFY2(!m_errors.first().isEmpty(), "the error box shows the error's text");
    // Lines written before the error stay; no verdict follows.
    const QList<Row> lines = rows(controlsOf(*w).LV, 1);
    QVERIFY2(!lines.isEmpty() && lines.first().text.startsWith(QStringLiteral("Failure DNS Lookup for . (Error=")),
             qPrintable(describe(lines)));
    for (const Row &r : lines)
        QVERIFY2(!r.text.startsWith(QStringLiteral("You are")), qPrintable(describe(lines)));
    // A new run can start.
    QTest::mouseClick(controlsOf(*w).BtnCheckup, Qt::LeftButton);
    QVERIFY(!controlsOf(*w).BtnCheckup->isEnabled());
    QTest::mouseClick(controlsOf(*w).BtnCancelCheck, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(controlsOf(*w).BtnCheckup->isEnabled(), 20000);
}

void TestMainWindow::closingDuringARunWaitsForItsEnd()
{
    // A proxy that takes the connection and never answers: the first tunnel
    // would wait 4000 ms.
    QTcpServer silentProxy;
    QVERIFY(silentProxy.listen(QHostAddress::LocalHost, 0));
    auto w = makeWindow();
    const MainWindowControls c(*w);
    c.Rbtnuseproxy->setChecked(true);
    c.Edt_Proxyname->setText(QStringLiteral("127.0.0.1"));
    c.EdtProxyport->setText(QString::number(silentProxy.serverPort()));
    c.Edt_NTPHost->setText(QStringLiteral("127.0.0.1"));
    w->show();
    QSignalSpy ended(w.get(), &TForm_Main::runEnded);
    bool visibleAfterClose = false;
    // Closed while the first tunnel waits for its answer.
    QObject::connect(w.get(), &TForm_Main::resultAdded, w.get(), [&](ResultStatus, const QString &text) {
        if (text.startsWith(QStringLiteral("Server is")))
            QTimer::singleShot(300, w.get(), [&] {
                w->close();
                visibleAfterClose = w->isVisible();
            });
    });
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(c.BtnCheckup, Qt::LeftButton);
    QVERIFY(ended.wait(20000));
    QVERIFY(visibleAfterClose);
    // Every tunnel failed at once: the run did not wait out a 4000 ms time-out.
    QVERIFY2(clock.elapsed() < 3900, qPrintable(QString::number(clock.elapsed())));
    const QList<Row> lines = rows(c.LV, 1);
    int aborted = 0;
    for (const Row &r : lines)
        aborted += r.text.endsWith(QStringLiteral("via Proxy. (Request aborted - 404)"));
    QVERIFY2(aborted == 3, qPrintable(describe(lines)));
    QVERIFY2(lines.last().text.startsWith(QStringLiteral("The used server 127.0.0.1")), qPrintable(describe(lines)));
    // The window closes once control is back in the event loop.
    QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 2000);
}

void TestMainWindow::passwordShowsAsterisks()
{
    auto w = makeWindow();
    const MainWindowControls c(*w);
    c.EdtPassword->setText(QStringLiteral("s3cr\u00e9t"));
    QCOMPARE(c.EdtPassword->displayText(), QStringLiteral("******"));
}

void TestMainWindow::errorBoxShowsPlainText()
{
    // The real box, not the test's handler: markup in a setting stays text.
    ErrorBox::setHandler({});
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        format = box->textFormat();
        shown = box->text();
        box->accept();
    });
    ErrorBox::show(QStringLiteral("<img src=x>vpn"));
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(shown, QStringLiteral("<img src=x>vpn"));
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--print-startup") == 0) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QApplication app(argc, argv);
        ErrorBox::setHandler([](const QString &text) { std::printf("error-box=%s\n", qPrintable(text)); });
        return TestMainWindow::printStartup();
    }
    QApplication app(argc, argv);
    TestMainWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
