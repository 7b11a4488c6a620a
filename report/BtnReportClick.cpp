#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include <QLocale>
#include <QTreeWidgetItem>

#include "ReportText.h"
#include "TForm_Report.h"

// "Report": the rows of LV and the proxy fields as they are at this moment.
// The modal loop of the report window runs nested inside whatever waits
// below us (a checkup's wait loop too), so a run does not advance until the
// window is closed.
void TForm_Main::BtnReportClick()
{
    if (!Form_Report)
        return;

    Form_Report->setReportLines(ReportText::build(reportRows(), reportProxy(), ReportText::now(), QLocale::system()));
    Form_Report->exec();
}

QList<ReportText::Row> TForm_Main::reportRows() const
{
    QList<ReportText::Row> rows;
    rows.reserve(ui->LV->topLevelItemCount());
    for (int i = 0; i < ui->LV->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = ui->LV->topLevelItem(i);
        rows.append({item->data(0, Qt::UserRole).toInt(), item->text(1)});
    }
    return rows;
}

ReportText::Proxy TForm_Main::reportProxy() const
{
    ReportText::Proxy proxy;
    proxy.used = ui->Rbtnuseproxy->isChecked();
    if (proxy.used) {
        proxy.name = ui->Edt_Proxyname->text();
        proxy.port = ui->EdtProxyport->text();
        proxy.username = ui->Edtusername->text();
    }
    return proxy;
}
