#pragma once

#include <QString>

// The meaning of a result line and the index of its icon among the status
// icons (ImageList::statusIcon).
enum ResultStatus : int {
    StatusNone = -1, // no icon (summary rows only)
    StatusFailed = 0,
    StatusPassed = 1,
    StatusInProgress = 2,
    StatusNotice = 3,
};

enum SummaryRow : int {
    SummaryRowOpenVpn = 0,
    SummaryRowIpsec = 1,
    SummaryRowPortal = 2,
};

// One line of a result list: its ResultStatus and its text.
struct ResultRow
{
    int status = 0;
    QString text;

    bool operator==(const ResultRow &) const = default;
};
