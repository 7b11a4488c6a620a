#pragma once

#include <QByteArray>
#include <QString>

#include "tools/cli/RunRecord.h"

namespace commandline {

// A run as Prometheus metrics in the text exposition format (version
// 0.0.4). Names and labels are a stable interface: add, never rename.
//
//   vpncheckup_probe_success{kind,target,port,via}           1 passed, 0 failed
//   vpncheckup_probe_duration_seconds{kind,target,port,via}  when measured
//   vpncheckup_probe_reason{kind,target,port,via,reason}     1, only for the reason that holds
//   vpncheckup_verdict{verdict}                              1 passed, 0 failed ("openvpn", "ipsec", "portal")
//   vpncheckup_run_duration_seconds
//   vpncheckup_last_run_timestamp_seconds                    when the run ended (Unix time)
//   vpncheckup_build_info{version}                           1
//   vpncheckup_path_mtu_bytes{port,direction}                with --sizes: the largest IP
//                                                            packet that passed, direction
//                                                            "there" or "back"
//
// kind is "dns", "ping", "tcp", "udp", "proxy" or "ntp"; target the address
// or name probed (never the proxy's user or password); port empty where
// there is none; via "direct" or "proxy".
QByteArray metricsText(const RunRecord &record, double endedAtSeconds);

// A label value as the exposition format writes it: backslash, double
// quote and line feed escaped.
QString metricsLabelValue(const QString &value);

// Writes DIR/vpncheckup.prom atomically for the node exporter's textfile
// collector: a temporary file in DIR, renamed over the old one, so a scrape
// sees the old metrics or the new ones, never half of them.
bool writeMetricsFile(const QString &dir, const QByteArray &text, QString *error);

inline constexpr const char *kMetricsFileName = "vpncheckup.prom";

} // namespace commandline
