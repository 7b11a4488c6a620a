#pragma once

#include <QString>

// The meaning of a result line and the index of its icon among the status
// icons (ImageList::statusIcon).
// The numbers are written out (the JSON record's "code", the window's item
// data) and name the icon files: they stay as they are.
enum class ResultStatus : int {
    None = -1, // no icon (summary rows only); no verdict on a summary row
    Failed = 0,
    Passed = 1,
    InProgress = 2,
    Notice = 3,
};

enum SummaryRow : int {
    SummaryRowOpenVpn = 0,
    SummaryRowIpsec = 1,
    SummaryRowPortal = 2,
};

// One line of a result list: its ResultStatus and its text.
struct ResultRow
{
    ResultStatus status = ResultStatus::Failed;
    QString text;

    bool operator==(const ResultRow &) const = default;
};
