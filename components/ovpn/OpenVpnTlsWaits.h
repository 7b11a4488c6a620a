#pragma once

// The waits of the OpenVPN control channel's TLS step, named once: the
// session reads them, its reasons quote them, and the checkup's bound adds
// them up.
namespace OpenVpnTlsWaits {

// Connecting over TCP and the server's hard reset: the same countdown the
// gateway's reset probe gives its answer.
inline constexpr int kResetMs = 3000;
// Over TCP, a connection refused or closed before the server's reset is
// tried again after this, within kResetMs: a server that takes one client at
// a time (OpenVPN point-to-point over TCP) listens again once it restarted
// after the gateway's reset probe, as OpenVPN's own client retries.
inline constexpr int kReconnectMs = 250;
// A control packet not acknowledged within this is sent again (OpenVPN's
// own first retransmission waits 2 s; loopback and LAN answer in far less).
inline constexpr int kRetransmitMs = 1000;
// From the first TLS packet to the server's certificate chain: silence this
// long once TLS began is the cut that deep packet inspection makes.
inline constexpr int kTlsMs = 5000;
// The whole session at most, for the checkup's bound.
inline constexpr int kSessionLimitMs = kResetMs + kTlsMs;

} // namespace OpenVpnTlsWaits
