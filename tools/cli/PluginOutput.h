#pragma once

#include <QByteArray>
#include <QString>

#include "RunRecord.h"

namespace vccl {

// Output and exit status of a monitoring plugin (Monitoring Plugins
// development guidelines): one status line "VPNCHECKUP <STATE> - <summary>"
// with the performance data after "|", the result lines as long output on
// the lines after it.
enum class PluginState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct PluginThresholds
{
    double warningMs = -1; // largest packet time above it: WARNING; negative: none
    double criticalMs = -1;
};

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
QString pluginStateName(PluginState state);

struct PluginResult
{
    PluginState state = PluginState::Unknown;
    QByteArray output; // every line, each ending with a newline
};

// The plugin's verdict on a finished run:
//   UNKNOWN  the run ended by an error, was interrupted, or rated nothing;
//   CRITICAL a verdict failed, or the largest packet time is above -c;
//   WARNING  every verdict passed, but only through the proxy, or with some
//            of the port probes failing, or the largest packet time is above -w;
//   OK       every verdict passed, directly, on every port probed.
PluginResult pluginResult(const RunRecord &record, const PluginThresholds &thresholds);

// UNKNOWN with `why` as the summary: usage and settings errors (no record)
// and a time-out (with the lines of the run so far as long output).
PluginResult pluginUnknown(const QString &why, const RunRecord *partial = nullptr,
                           const PluginThresholds &thresholds = {});

} // namespace vccl
