#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <functional>

#include "RunRecord.h"

class TForm_Main;
class TForm_Report;

namespace vccl {

struct CliOptions;

// Works the main window as a technician would: fills its fields, clicks
// "Start Checkup", follows the result list until the run ends, and clicks
// "Cancel Checkup" when asked to. The checkup itself is entirely the
// window's; nothing here probes anything.
class CheckupDriver : public QObject
{
    Q_OBJECT
public:
    CheckupDriver(TForm_Main &form, QObject *parent = nullptr);

    // "Check all ports", the proxy group and the NTP host field.
    void apply(const CliOptions &options, const QString &password);

    // Runs one checkup to its end; onLine sees every result line as it is added.
    void run(const std::function<void(const ResultLine &)> &onLine);
    bool running() const { return m_running; }
    // "Cancel Checkup"; before a run, the next run is cancelled as it starts.
    void cancel();

    QString ntpHost() const;
    QList<SummaryRowState> summary() const;

    // The report the window's "Report" + "Save as..." would write, from the
    // rows and proxy fields as they are now; saved atomically. Errors go to
    // the error box handler.
    bool saveReport(TForm_Report &report, const QString &path) const;

private:
    TForm_Main &m_form;
    bool m_running = false;
    bool m_cancelPending = false;
};

} // namespace vccl
