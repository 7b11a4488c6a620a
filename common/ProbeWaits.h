#pragma once

#include "components/ovpn/OpenVpnTlsWaits.h"

// Every wait of a probe, named once. The probes arm their timers from here,
// their reason texts quote these numbers, and the command line's monitoring
// limits are computed from them, so the three never drift apart.
namespace ProbeWaits {

// The standing interval of a socket probe's time-out: a UDP or TCP echo
// answer, a tunnel request through the proxy, a gateway's answer.
inline constexpr int kAnswerMs = 4000;
// The OpenVPN probe of the standard checkup: one countdown for the
// connection, a fresh one for the server's answer.
inline constexpr int kOpenVpnMs = 6000;
// A gateway probe over TCP: the connection, then kAnswerMs for the answer.
inline constexpr int kGatewayConnectMs = 6000;
// One ICMP echo.
inline constexpr int kPingMs = 2000;
// One SNTP answer, after the host's name is known.
inline constexpr int kNtpMs = 1000;
// The name server asked directly when the system's lookup gave up before
// its time-out, to tell a failure answer from a server that is not there.
inline constexpr int kResolverQuestionMs = 2000;
// The lookup of both families after the IPv4 answer is in: a name server
// that drops AAAA questions must not hold the checkup up to its time-out.
inline constexpr int kBothFamiliesLookupMs = 2000;
// The address monitor's own polling while the address line reads it.
inline constexpr int kAddressPollMs = 500;
// Between "Start Checkup" and the first probe.
inline constexpr int kStartDelayMs = 100;
// The HTTP client's own limit on a silent connection, in seconds; the
// probe's kAnswerMs ends a tunnel request long before.
inline constexpr int kHttpIdleSeconds = 30;

// The proxy this computer uses: fetching a proxy auto-config file (by its
// URL or by WPAD), one run of the script's top level or of FindProxyForURL,
// and the connection to each proxy of a failover list.
inline constexpr int kPacFetchMs = 4000;
inline constexpr int kPacEvaluationMs = 2000;
inline constexpr int kProxyConnectMs = 4000;
// The whole look-up of this computer's proxy, whatever it asks: the WPAD
// names and the entries of a PAC answer are tried at once, and what is not
// known by then counts as not found.
inline constexpr int kProxyDiscoveryMs = 8000;
// The proxy auto-config helper: its start, before the script's first
// evaluation begins; the processor time it may use in all (a backstop for
// the wall-clock bound above, should this program be gone), in seconds; and
// gsettings, asked for the desktop's proxy settings.
inline constexpr int kPacHelperStartMs = 2000;
inline constexpr int kPacHelperCpuSeconds = 10;
inline constexpr int kDesktopSettingsMs = 2000;
// A helper process that was killed is waited for this long before it is
// left to the system.
inline constexpr int kChildReapMs = 1000;
// One try of the packet-size probes: a sized request to the check server,
// its acknowledgement and its echo. A loss is tried once more before it
// counts, so a port that answers nothing costs kSizeTries * kSizeTryMs.
inline constexpr int kSizeTryMs = 1000;
inline constexpr int kSizeTries = 2;
// The OpenVPN gateway's TLS step (its session names them once, in
// components/ovpn/OpenVpnTlsWaits.h): the reset exchange, the silence once
// TLS began that reads as a cut, and a control packet's retransmission.
inline constexpr int kGatewayTlsResetMs = OpenVpnTlsWaits::kResetMs;
inline constexpr int kGatewayTlsMs = OpenVpnTlsWaits::kTlsMs;
inline constexpr int kGatewayTlsRetransmitMs = OpenVpnTlsWaits::kRetransmitMs;
// The server's certificate expiring within this many days is a notice
// (--cert-warn; 0: never).
inline constexpr int kCertWarnDays = 30;

// The longest a probe of each kind can take, from its start to its line:
// what a packet time or an elapsed time can reach at most.
inline constexpr int kTcpEchoLimitMs = 2 * kAnswerMs;  // connect, then a fresh countdown
inline constexpr int kOpenVpnLimitMs = 2 * kOpenVpnMs; // connect, then a fresh countdown
inline constexpr int kUdpEchoLimitMs = kAnswerMs;
inline constexpr int kProxyLimitMs = kAnswerMs;
inline constexpr int kGatewayTcpLimitMs = kGatewayConnectMs + kAnswerMs;
inline constexpr int kGatewayUdpLimitMs = kAnswerMs;
inline constexpr int kGatewayTlsLimitMs = kGatewayTlsResetMs + kGatewayTlsMs;
static_assert(kGatewayTlsLimitMs == OpenVpnTlsWaits::kSessionLimitMs);
// The gateway's reset and, once it passed, its TLS step after it.
inline constexpr int kGatewayUdpWithTlsLimitMs = kGatewayUdpLimitMs + kGatewayTlsLimitMs;
inline constexpr int kGatewayTcpWithTlsLimitMs = kGatewayTcpLimitMs + kGatewayTlsLimitMs;
inline constexpr int kIkeLimitMs = 2 * kAnswerMs; // one retry after a cookie or group request
inline constexpr int kPingLimitMs = kPingMs;
inline constexpr int kNtpLimitMs = kNtpMs;
// The fragment probe: two tries of the large datagram, then one small
// request to tell a closed port from dropped fragments.
inline constexpr int kFragmentLimitMs = (kSizeTries + 1) * kSizeTryMs;
// The whole packet-size mode when nothing at all comes back: its probes run
// at once, each ending after the smallest size's two tries (or the fragment
// probe's three).
inline constexpr int kSizesSilentLimitMs = kFragmentLimitMs;

} // namespace ProbeWaits
