// One SNTP query to the host in the "NTP Host" field.
#include "CheckupEngine.h"

#include "CheckupInputs.h"
#include "CheckupOutputs.h"
#include "ResultStatus.h"

#include "LocaleFormat.h"
#include "net/TIdSNTP.h"

// Asks IdSNTP1 for the time at the entered host and adds one result line: passed with the time in
// the system locale, or failed when the time is invalid or a std::exception is thrown. NtpOutcome
// supplies the reason in each case.
bool CheckupEngine::ProbeNtp()
{
    const QString host = m_inputs.ntpHost();
    const QString prefix = QStringLiteral("NTP port 123 with ") + host;
    IdSNTP1->Host = host;
    bool result = false;
    try {
        const QDateTime time = IdSNTP1->DateTime();
        if (time.isValid()) {
            addLine(StatusPassed, prefix + QStringLiteral(" : ") + LocaleFormat::dateTime(time, QLocale::system()),
                    NtpOutcome(host));
            result = true;
        } else {
            addLine(StatusFailed, prefix + QStringLiteral(" failed"), NtpOutcome(host));
        }
    } catch (const std::exception &) {
        addLine(StatusFailed, prefix + u':' + QString::number(IdSNTP1->Port) + QStringLiteral(" failed."),
                NtpOutcome(host));
    }
    // Reached after a caught exception too, since the handler does not return.
    IdSNTP1->Disconnect();
    return result;
}
