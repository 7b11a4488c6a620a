#pragma once

#include <QString>

class TestNetwork;

// An IPv6-only client behind NAT64 (tayga) and DNS64 (unbound), as mobile
// and some corporate networks are:
//   client  2001:db8:46::1/64, no IPv4 at all, default route via the gateway
//   gateway 2001:db8:46::2/64 | 198.18.46.1/24: unbound (DNS64 with the
//           network-specific prefix kNat64Prefix) and tayga (its pool
//           198.18.47.0/24)
//   server  198.18.46.2/24, IPv4 only, named server.example
// Built by the outer run as root; unbound and tayga are started through
// `net` (stopped with it) and keep their files in `dir`, which must outlive
// the network. False when a step failed (net.lastError() may say why).
namespace netio {

inline constexpr char kNat64Prefix[] = "2001:db8:46:64::/64";

bool buildNat64Network(TestNetwork &net, const QString &dir, QString *client, QString *server = nullptr);

} // namespace netio
