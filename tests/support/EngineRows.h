#pragma once

#include <QRegularExpression>
#include <QStringList>

#include "tests/support/EngineFixture.h"

// A line's text as a test compares it: the measured time left out
// ("Pakettime = N ms").
inline QString comparableText(const QString &text)
{
    static const QRegularExpression time(QStringLiteral("Pakettime = \\d+ ms"));
    return QString(text).replace(time, QStringLiteral("Pakettime = N ms"));
}

// An engine fixture's rows as a test compares them: "status text".
inline QStringList comparableRows(const EngineFixture &f)
{
    QStringList rows;
    for (const ResultRow &row : f.rows)
        rows << QString::number(int(row.status)) + u' ' + comparableText(row.text);
    return rows;
}

// "passed answered": a line's status and reason.
inline QString lineKey(ResultStatus status, const LineOutcome &why)
{
    const QString s = status == ResultStatus::Passed   ? QStringLiteral("passed")
                      : status == ResultStatus::Failed ? QStringLiteral("failed")
                                                       : QStringLiteral("notice");
    return s + u' ' + why.reason;
}
