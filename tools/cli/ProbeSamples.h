#pragma once

#include <QList>
#include <QString>

#include "tools/cli/RunRecord.h"

namespace commandline {

// One probe's line as monitoring sees it: what was probed, how, whether it
// passed, why not, and how long it took, all from the line's outcome.
struct ProbeSample
{
    QString kind;     // "dns", "ping", "tcp", "udp", "proxy", "ntp"; with --gateway
                      // also "openvpn" (the gateway's hard reset), "tls" (its
                      // handshake as far as the certificate) and "ike"
    QString protocol; // "tcp" or "udp" where the line says; empty otherwise
    QString target;   // the address or name probed
    int port = 0;     // 0: none
    bool viaProxy = false;
    // "ipv6" for an IPv6 line; empty for IPv4's, as every line was before
    // the second family.
    QString family;
    bool passed = false;
    QString reason;        // a reason code; empty: the line has none
    double elapsedMs = -1; // negative: not measured

    // "tcp_443", "udp_500", "proxy_443", "ping", "ntp", "dns",
    // "openvpn_udp_1194", "tls_udp_1194", "ike_4500": the performance-data
    // label, stable across runs; an IPv6 line's ends in "_ipv6"
    // ("tcp_443_ipv6").
    QString label() const;
    // "TCP 443", "UDP 500", "TCP 443 via proxy", "ping", "NTP", "DNS",
    // "OpenVPN UDP 1194", "OpenVPN TLS UDP 1194", "IKEv2 500"; an IPv6
    // line's ends in " over IPv6".
    QString shortName() const;
    // The probe's own time-out in ms, the largest time it can report; 0: none.
    int limitMs(bool fullCheckup) const;
    // What tells samples of one run apart: the label, and for a name lookup
    // also the name.
    QString key() const;
    // A line that carries a packet time (TCP, UDP, proxy and gateway probes;
    // not the TLS step, whose time is a whole handshake's).
    bool isPortProbe() const
    {
        return kind == u"tcp" || kind == u"udp" || kind == u"proxy" || kind == u"openvpn" || kind == u"ike";
    }
};

// The probe lines of a run, in order; a probe repeated in one run keeps its
// last line only, so every key is unique. Lines without an outcome are no
// probe's.
QList<ProbeSample> probeSamples(const QList<ResultLine> &lines);

// The largest packet time of the port probes that passed; negative: none.
double largestPacketTimeMs(const QList<ProbeSample> &samples);

} // namespace commandline
