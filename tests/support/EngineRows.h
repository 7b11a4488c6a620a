#pragma once

#include <QRegularExpression>
#include <QStringList>

#include "tests/support/EngineFixture.h"

// An engine fixture's rows as a test compares them: "status text", the
// measured times left out ("Pakettime = N ms").
inline QStringList comparableRows(const EngineFixture &f)
{
    static const QRegularExpression time(QStringLiteral("Pakettime = \\d+ ms"));
    QStringList rows;
    for (const ResultRow &row : f.rows)
        rows << QString::number(int(row.status)) + u' '
                    + QString(row.text).replace(time, QStringLiteral("Pakettime = N ms"));
    return rows;
}
