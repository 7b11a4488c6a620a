#pragma once

#include <QString>

#include "common/LineOutcome.h"
#include "common/ResultStatus.h"

// Where a run's results go: the result list, the three summary rows and the
// end of the run. Called on the engine's thread, in the order of the run.
class CheckupOutputs
{
public:
    virtual ~CheckupOutputs() = default;

    // One line of the result list: a ResultStatus, its text and why the
    // probe decided so.
    virtual void AddResult(ResultStatus status, const QString &text, const LineOutcome &why) = 0;
    // A summary row (SummaryRow) gets a caption and an image (ResultStatus,
    // ResultStatus::None for none); SetSummaryImage changes only the image.
    virtual void SetSummaryRow(int row, ResultStatus image, const QString &caption) = 0;
    virtual void SetSummaryImage(int row, ResultStatus image) = 0;
    // The run is over, however it ended (normal end, cancel, or an error on
    // its way out). Called exactly once per run, before any error is shown.
    virtual void EndRun() = 0;
};
