#pragma once

#include <QByteArray>
#include <QString>

#include "tools/cli/PluginRange.h"
#include "tools/cli/RunRecord.h"

namespace commandline {

// Output and exit status of a monitoring plugin (Monitoring Plugins
// development guidelines): one status line "VPNCHECKUP <STATE> - <summary>"
// with the performance data after "|", the result lines as long output on
// the lines after it.
enum class PluginState { Ok = 0, Warning = 1, Critical = 2, Unknown = 3 };

struct PluginThresholds
{
    PluginRange warning; // of the largest packet time: WARNING when it alerts
    PluginRange critical;
    int requiredVerdicts = 0; // 1 << SummaryRow for each verdict that sets the state; 0: every rated one
};

// "OK", "WARNING", "CRITICAL", "UNKNOWN".
QString pluginStateName(PluginState state);

struct PluginResult
{
    PluginState state = PluginState::Unknown;
    QByteArray output; // every line, each ending with a newline
};

// The plugin's verdict on a finished run, from the required verdicts only
// (--require; by default every verdict the checkup rates):
//   UNKNOWN  the run ended by an error, was interrupted, rated nothing, or
//            did not rate a verdict --require names;
//   CRITICAL a required verdict failed (the status line names, for each,
//            the failed probes that decide it), or -c alerts on the largest
//            packet time, or the gateway's certificate has expired or does
//            not lead to the profile's CA, or its TLS session was cut;
//   WARNING  every required verdict passed, but only through the proxy, or
//            with some of the probes that decide them (or the gateway's)
//            failing, or -w alerts on the largest packet time, or the
//            gateway's certificate ends within --cert-warn days;
//   OK       every required verdict passed, directly, on every port that
//            decides it.
PluginResult pluginResult(const RunRecord &record, const PluginThresholds &thresholds);

// UNKNOWN with `why` as the summary: usage and settings errors (no record)
// and a time-out (with the lines of the run so far as long output).
PluginResult pluginUnknown(const QString &why, const RunRecord *partial = nullptr,
                           const PluginThresholds &thresholds = {});

} // namespace commandline
