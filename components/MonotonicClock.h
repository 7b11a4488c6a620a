#pragma once

#include <QtGlobal>
#include <chrono>

// The one clock of probes and traces: std::chrono::steady_clock in
// nanoseconds. Differences of its readings are what packet times and
// elapsed times are made of.
namespace MonotonicClock {

inline qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

inline double millisecondsSince(qint64 startNs)
{
    return double(nowNs() - startNs) / 1e6;
}

} // namespace MonotonicClock
