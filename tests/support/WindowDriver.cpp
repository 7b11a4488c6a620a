#include "tests/support/WindowDriver.h"

#include "tests/support/TestBed.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "app/TForm_Main.h"
#include "report/TForm_Report.h"
#include "tests/support/MainWindowControls.h"

namespace vce2 {

namespace {

QString iniValue(const QString &value)
{
    return value.isEmpty() ? QString() : value;
}

} // namespace

bool matches(const Expect &expected, const Row &actual)
{
    if (expected.status != int(actual.status))
        return false;
    if (!expected.text.contains(u'{'))
        return expected.text == actual.text;
    QString pattern = QRegularExpression::escape(expected.text);
    pattern.replace(QStringLiteral("\\{t\\}"), QStringLiteral("\\d+"));
    pattern.replace(QStringLiteral("\\{\\*\\}"), QStringLiteral(".*"));
    return QRegularExpression(QRegularExpression::anchoredPattern(pattern)).match(actual.text).hasMatch();
}

QString compare(const QList<Expect> &expected, const QList<Row> &actual)
{
    bool same = expected.size() == actual.size();
    for (qsizetype i = 0; same && i < expected.size(); ++i)
        same = matches(expected.at(i), actual.at(i));
    if (same)
        return QString();
    QString text = QStringLiteral("rows differ\n  expected:\n");
    for (const Expect &e : expected)
        text += QStringLiteral("    (%1, \"%2\")\n").arg(e.status).arg(e.text);
    text += QStringLiteral("  actual:\n");
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const bool ok = i < expected.size() && matches(expected.at(i), actual.at(i));
        text += QStringLiteral("  %1 (%2, \"%3\")\n")
                    .arg(ok ? u' ' : u'!')
                    .arg(int(actual.at(i).status))
                    .arg(actual.at(i).text);
    }
    return text;
}

CheckupSettings testNetworkSettings()
{
    CheckupSettings s;
    s.vpnServerName = kVpnName;
    s.vpnServerIp = kVpnAddress;
    s.checkServerName = kCheckName;
    s.checkServerIp = kCheckAddress;
    s.ntpHost = kNtpName;
    s.proxyName = kProxyName;
    s.proxyPort = QString::number(kOpenProxyPort);
    return s;
}

WindowDriver::WindowDriver() = default;

WindowDriver::~WindowDriver()
{
    TForm_Main::setIniPathOverride(QString());
}

bool WindowDriver::open(const CheckupSettings &s)
{
    if (!m_dir.isValid())
        return false;
    const QString path = m_dir.filePath(QStringLiteral("vpncheckup.INI"));
    const QByteArray ini = QStringLiteral("[GENERAL]\n"
                                          "vservername_ip=%1\n"
                                          "vservername=%2\n"
                                          "vovpnserverip=%3\n"
                                          "vovpnservername=%4\n"
                                          "ApplicationName=%5\n")
                               .arg(iniValue(s.checkServerIp), iniValue(s.checkServerName), iniValue(s.vpnServerIp),
                                    iniValue(s.vpnServerName), s.portalName)
                               .toUtf8();
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ini) != ini.size())
        return false;
    file.close();
    TForm_Main::setIniPathOverride(path);
    // The window remembers "Fast checkup" per user: here, in the driver's
    // own folder, never in the real user's settings.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.filePath(QStringLiteral("user")));
    m_window = std::make_unique<TForm_Main>();
    m_window->setReportWindow(new TForm_Report(m_window.get()));
    const MainWindowControls controls(*m_window);
    const MainWindowControls *ui = &controls;
    ui->Edt_NTPHost->setText(s.ntpHost);
    ui->Edt_Proxyname->setText(s.proxyName);
    ui->EdtProxyport->setText(s.proxyPort);
    ui->Edtusername->setText(s.proxyUser);
    ui->EdtPassword->setText(s.proxyPassword);
    if (s.useProxy)
        QTest::mouseClick(ui->Rbtnuseproxy, Qt::LeftButton, {}, QPoint(6, ui->Rbtnuseproxy->height() / 2));
    if (s.allPorts != ui->allports->isChecked())
        ui->allports->trigger();
    if (s.fast != ui->fastcheckup->isChecked())
        ui->fastcheckup->trigger();
    m_window->show();
    return ui->Rbtnuseproxy->isChecked() == s.useProxy && ui->allports->isChecked() == s.allPorts
           && ui->fastcheckup->isChecked() == s.fast;
}

void WindowDriver::start()
{
    m_clock.start();
    QTest::mouseClick(controlsOf(*m_window).BtnCheckup, Qt::LeftButton);
}

void WindowDriver::onRow(const QString &rowPrefix, int delayMs, std::function<void()> action)
{
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(m_window.get(), &TForm_Main::resultAdded, m_window.get(),
                                   [connection, rowPrefix, delayMs, action](ResultStatus, const QString &text) {
                                       if (!text.startsWith(rowPrefix))
                                           return;
                                       QObject::disconnect(*connection);
                                       QTimer::singleShot(delayMs, action);
                                   });
}

void WindowDriver::after(int delayMs, std::function<void()> action)
{
    QTimer::singleShot(delayMs, m_window.get(), action);
}

void WindowDriver::clickCancel()
{
    QTest::mouseClick(controlsOf(*m_window).BtnCancelCheck, Qt::LeftButton);
}

bool WindowDriver::waitForEnd(int budgetMs, qint64 *elapsedMs)
{
    QSignalSpy ended(m_window.get(), &TForm_Main::runEnded);
    const bool ok = ended.wait(budgetMs);
    if (elapsedMs)
        *elapsedMs = m_clock.elapsed();
    return ok;
}

QList<Row> WindowDriver::lines() const
{
    return TForm_Main::rowsOf(controlsOf(*m_window).LV, 1);
}

QList<Row> WindowDriver::summary() const
{
    return TForm_Main::rowsOf(controlsOf(*m_window).LV_Results, 0);
}

bool WindowDriver::idle() const
{
    return controlsOf(*m_window).BtnCheckup->isEnabled() && !controlsOf(*m_window).BtnCancelCheck->isEnabled()
           && !QApplication::overrideCursor();
}

} // namespace vce2
