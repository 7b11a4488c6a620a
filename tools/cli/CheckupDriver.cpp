#include "CheckupDriver.h"

#include <QEventLoop>
#include <QLocale>
#include <QTreeWidgetItem>

#include "CliOptions.h"
#include "ReportText.h"
#include "TForm_Main.h"
#include "TForm_Report.h"
#include "ui_TForm_Main.h"

namespace vccl {

CheckupDriver::CheckupDriver(TForm_Main &form, QObject *parent) : QObject(parent), m_form(form) {}

void CheckupDriver::apply(const CliOptions &options, const QString &password)
{
    Ui::TForm_Main *ui = m_form.ui;
    if (ui->allports->isChecked() != options.allPorts)
        m_form.allportsClick();
    if (options.useProxy) {
        ui->Rbtnuseproxy->setChecked(true);
        ui->Edt_Proxyname->setText(options.proxyHost);
        ui->EdtProxyport->setText(options.proxyPort);
        ui->Edtusername->setText(options.hasProxyUser ? options.proxyUser : QString());
        ui->EdtPassword->setText(options.hasProxyUser ? password : QString());
    } else {
        ui->RBtnNoProxy->setChecked(true);
    }
    if (options.hasNtpHost)
        ui->Edt_NTPHost->setText(options.ntpHost);
}

void CheckupDriver::run(const std::function<void(const ResultLine &)> &onLine)
{
    QEventLoop loop;
    const auto added = connect(&m_form, &TForm_Main::resultAdded, this,
                               [&onLine](int status, const QString &text) { onLine({status, text}); });
    const auto ended = connect(&m_form, &TForm_Main::runEnded, &loop, &QEventLoop::quit);
    m_running = true;
    // The run starts on the window's 100 ms start timer and ends with runEnded,
    // both inside this loop.
    m_form.ui->BtnCheckup->click();
    // A cancel asked for before the start: the run stops at its first check.
    if (m_cancelPending)
        cancel();
    if (!m_form.ui->BtnCheckup->isEnabled())
        loop.exec();
    m_running = false;
    disconnect(added);
    disconnect(ended);
}

void CheckupDriver::cancel()
{
    m_cancelPending = !m_running;
    // A disabled button ignores the click, as it would the mouse.
    m_form.ui->BtnCancelCheck->click();
}

QString CheckupDriver::ntpHost() const
{
    return m_form.ui->Edt_NTPHost->text();
}

QList<SummaryRowState> CheckupDriver::summary() const
{
    QList<SummaryRowState> rows;
    const QTreeWidget *list = m_form.ui->LV_Results;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        const QVariant image = item->data(0, Qt::UserRole);
        rows.append({item->text(0), image.isValid() ? image.toInt() : -1});
    }
    return rows;
}

bool CheckupDriver::saveReport(TForm_Report &report, const QString &path) const
{
    // The same rows and proxy fields that "Report" reads from the window.
    report.setReportLines(ReportText::build(m_form.reportRows(), m_form.reportProxy(), ReportText::now(), QLocale::system()));
    return report.saveReport(path);
}

} // namespace vccl
