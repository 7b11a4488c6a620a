#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "tools/cli/RunRecord.h"

class CheckupEngine;
struct ServerSettings;

namespace commandline {

struct CliOptions;

// The checkup engine on the command line: the options stand in for the
// window's proxy and NTP fields, the result lines go to a callback and the
// summary rows are kept here. Nothing here probes anything.
class CheckupDriver : private CheckupInputs, private CheckupOutputs
{
public:
    // Takes the proxy password: the driver keeps a copy of its own, which it
    // overwrites when it is destroyed, and overwrites and empties `password`
    // (a QString shares its buffer with every copy, so wiping the caller's
    // copy while the driver shared it would wipe nothing).
    CheckupDriver(const ServerSettings &settings, const CliOptions &options, QString &password);
    ~CheckupDriver() override;

    // Runs one checkup to its end; onLine sees every result line as it is
    // added, onError the text of an error that ended the run.
    void run(const std::function<void(const ResultLine &)> &onLine,
             const std::function<void(const QString &)> &onError);
    // "Cancel Checkup"; before a run, the run is cancelled as it starts.
    void cancel();

    QString ntpHost() const { return m_request.ntpHost; }
    QString gatewayProfile() const { return m_request.probeGateway ? m_request.ovpnProfilePath : QString(); }
    QList<SummaryRowState> summary() const { return m_summary; }

private:
    RunRequest request() const override { return m_request; }

    void AddResult(ResultStatus status, const QString &text, const LineOutcome &why) override;
    void SetSummaryRow(int row, ResultStatus image, const QString &caption) override;
    void SetSummaryImage(int row, ResultStatus image) override;
    void EndRun() override;

    bool m_allPorts = false;
    RunRequest m_request;

    std::unique_ptr<CheckupEngine> m_engine;
    std::function<void(const ResultLine &)> m_onLine;
    QList<SummaryRowState> m_summary;
    bool m_running = false;
    bool m_cancelPending = false;
};

} // namespace commandline
