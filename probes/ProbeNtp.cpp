// One SNTP query to the host in the "NTP Host" field.
#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include "LocaleFormat.h"
#include "net/TIdSNTP.h"

bool TForm_Main::ProbeNtp()
{
    const QString host = ui->Edt_NTPHost->text();
    const QString prefix = QStringLiteral("NTP port 123 with ") + host;
    IdSNTP1->Host = host;
    bool result = false;
    try {
        const QDateTime time = IdSNTP1->DateTime();
        if (time.isValid()) {
            AddResult(StatusPassed, prefix + QStringLiteral(" : ") + LocaleFormat::dateTime(time, QLocale::system()));
            result = true;
        } else {
            AddResult(StatusFailed, prefix + QStringLiteral(" failed"));
        }
    } catch (const std::exception &) {
        AddResult(StatusFailed, prefix + u':' + QString::number(IdSNTP1->Port) + QStringLiteral(" failed."));
    }
    IdSNTP1->Disconnect();
    return result;
}
