#pragma once

#include "common/LineOutcome.h"

// A line's reason as a probe fills it, for tables of report and advice
// cases.
inline LineOutcome lineOutcome(const char *kind, const char *reason, const char *protocol = "", const char *target = "",
                               int port = 0)
{
    LineOutcome why;
    why.kind = QString::fromLatin1(kind);
    why.reason = QString::fromLatin1(reason);
    why.protocol = QString::fromLatin1(protocol);
    why.target = QString::fromLatin1(target);
    why.port = port;
    return why;
}
