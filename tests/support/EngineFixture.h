#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include "checkup/CheckupEngine.h"
#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "common/ResultStatus.h"
#include "common/ServerSettings.h"

// The checkup engine without a window: its inputs are plain fields a test
// sets, its outputs are kept as rows. Also the context object of timers a
// test schedules during a probe.
class EngineFixture : public QObject, public CheckupInputs, public CheckupOutputs
{
public:
    struct SummaryRow
    {
        ResultStatus image = ResultStatus::None;
        QString caption;
    };

    // Every server setting on loopback: nothing a test forgets to set can
    // reach a server outside this machine.
    static ServerSettings loopbackSettings()
    {
        ServerSettings s;
        s.CheckServerIp = QStringLiteral("127.0.0.1");
        s.CheckServerName = QStringLiteral("localhost");
        s.VpnServerIp = QStringLiteral("127.0.0.1");
        s.VpnServerName = QStringLiteral("localhost");
        s.PortalName = QStringLiteral("Test Portal");
        return s;
    }

    explicit EngineFixture(const ServerSettings &settings = loopbackSettings())
        : engine(settings, static_cast<CheckupInputs &>(*this), static_cast<CheckupOutputs &>(*this))
    {
        // Never the built-in pool: a test that forgets the NTP host still
        // asks this machine.
        fields.ntpHost = QStringLiteral("127.0.0.1");
    }

    // What the window's controls would hold.
    RunRequest fields;
    QList<ResultRow> rows;
    QList<LineOutcome> whys; // one per row
    SummaryRow summary[3];
    int endRuns = 0;
    CheckupEngine engine;

    RunRequest request() const override { return fields; }

    void AddResult(ResultStatus status, const QString &text, const LineOutcome &why) override
    {
        rows.append({status, text});
        whys.append(why);
    }
    void SetSummaryRow(int row, ResultStatus image, const QString &caption) override
    {
        summary[row] = {image, caption};
    }
    void SetSummaryImage(int row, ResultStatus image) override { summary[row].image = image; }
    void EndRun() override { ++endRuns; }
};
