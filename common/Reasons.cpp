#include "common/Reasons.h"

#include "common/ProbeWaits.h"

// The meaning of "no-reply" names the ping's wait.
static_assert(ProbeWaits::kPingMs == 2000, "no-reply says \"within 2000 ms\"");

using Who = Reasons::Who;
using Port = Reasons::PortState;

const QList<Reasons::Entry> &Reasons::table()
{
    // Silence is silence: where nothing came back, the sentence says which
    // firewall usually drops it and the next step asks for the rule, never
    // claiming more than the line saw.
    static const QList<Entry> entries = {
        {Reason::Resolved, "resolved", "dns", "the name resolved to an IPv4 address", Who::Nobody, Port::NotTried,
         "The name {target} resolved to {detail}.", "Nothing to do."},
        {Reason::Nxdomain, "nxdomain", "dns", "the resolver says the name does not exist", Who::NameService,
         Port::NotTried, "The DNS server this computer asks does not know {target}.",
         "Check the name in the settings, or ask the customer's network admin why their DNS server does not resolve "
         "{target}."},
        {Reason::NoIpv4Address, "no-ipv4-address", "dns", "the name exists but has no IPv4 address", Who::NameService,
         Port::NotTried, "The name {target} exists but has no IPv4 address.",
         "Ask the portal's operator for the server's IPv4 address."},
        {Reason::ResolverFailed, "resolver-failed", "dns",
         "the resolver answered with a failure (SERVFAIL, refused, unrecoverable)", Who::NameService, Port::NotTried,
         "The DNS server this computer asks could not resolve {target}.",
         "Ask the customer's network admin to let this computer resolve {target} (DNS, UDP and TCP 53 to their DNS "
         "server)."},
        {Reason::ResolverTimeout, "resolver-timeout", "dns", "the resolver did not answer within its time-out",
         Who::NameService, Port::NotTried, "The DNS server this computer asks gave no answer for {target} in time.",
         "Ask the customer's network admin to let this computer resolve {target} (DNS, UDP and TCP 53 to their DNS "
         "server)."},
        {Reason::ResolverUnreachable, "resolver-unreachable", "dns",
         "nothing answers DNS at the name server's address (ICMP port unreachable)", Who::NameService, Port::NotTried,
         "No DNS server answers at the address this computer is set to ask, so {target} cannot be resolved.",
         "Check this computer's DNS server setting, or ask the customer's network admin which DNS server to use."},
        {Reason::EchoReply, "echo-reply", "ping", "the server answered the ICMP echo", Who::Nobody, Port::Open,
         "The server answers ping.", "Nothing to do."},
        {Reason::NoReply, "no-reply", "ping", "no echo reply within 2000 ms", Who::OnTheWay, Port::BlockedOnTheWay,
         "No answer to ping: a firewall on the way drops ICMP, or the server does not answer ping.",
         "The VPN does not need ping; to see this line pass, ask the customer's firewall admin to allow outgoing "
         "{what}."},
        {Reason::IcmpUnreachable, "icmp-unreachable", "ping",
         "a router or the host answered with ICMP destination unreachable", Who::OnTheWay, Port::BlockedOnTheWay,
         "A router on the way says {target} cannot be reached from here.",
         "Ask the customer's network admin for a route to {target}."},
        {Reason::RefusedLocally, "refused-locally", "ping,tcp,udp,ntp,openvpn,ike",
         "this computer refused to send (EPERM/EACCES: a firewall on this computer)", Who::ThisComputer,
         Port::BlockedHere, "This computer's firewall blocks outgoing {what}.",
         "Allow outgoing {what} in this computer's firewall (or ask its admin to)."},
        {Reason::NoIcmpSocket, "no-icmp-socket", "ping", "this computer allows no ICMP socket to this program",
         Who::ThisComputer, Port::NotTried, "This computer does not let this program send a ping.",
         "The VPN does not need ping; to test it, run the program as administrator (root) or grant it CAP_NET_RAW."},
        {Reason::Answered, "answered", "tcp,udp,openvpn,ike", "the server gave the expected answer", Who::Nobody,
         Port::Open, "{what} is open: the server answered.", "Nothing to do."},
        {Reason::Refused, "refused", "tcp,openvpn",
         "the connection was refused (a reset from the server or a firewall on the way)", Who::Server,
         Port::ClosedAtServer,
         "The connection {what} was refused: the port is closed at the server, or a firewall here or on the way "
         "rejects it.",
         "Ask the customer's firewall admin to allow outgoing {what}; if it is allowed, ask the portal's operator "
         "whether the server listens there."},
        {Reason::Timeout, "timeout", "tcp,openvpn",
         "no answer to the connection request: the packets are dropped on the way", Who::OnTheWay,
         Port::BlockedOnTheWay,
         "No answer to the connection request {what}: a firewall drops it, most likely one on the way.",
         "Ask the customer's firewall admin to allow outgoing {what}."},
        {Reason::NetworkUnreachable, "network-unreachable", "ping,tcp,udp,ntp,openvpn,ike",
         "there is no route to the server (ENETUNREACH/EHOSTUNREACH)", Who::OnTheWay, Port::BlockedOnTheWay,
         "This computer has no route to {target}.",
         "Ask the customer's network admin for a route (a default gateway) to {target}."},
        {Reason::ClosedByPeer, "closed-by-peer", "tcp,openvpn",
         "the connection was made, then closed by the far side before any answer", Who::OnTheWay, Port::BlockedOnTheWay,
         "The connection {what} was made, then closed before any answer: a firewall or proxy on the way, or the "
         "server, cut it.",
         "Ask the customer's firewall admin to allow {what} without inspecting or filtering its content."},
        {Reason::NoAnswer, "no-answer", "tcp,udp,ntp,openvpn,ike,tls",
         "the request went out and nothing came back in time", Who::OnTheWay, Port::BlockedOnTheWay,
         "The request {what} went out and nothing came back: a firewall on the way drops it, or the server does not "
         "answer.",
         "Ask the customer's firewall admin to allow outgoing {what} and its answers."},
        {Reason::UnexpectedAnswer, "unexpected-answer", "tcp,udp,openvpn,ike",
         "something answered, but not the expected service", Who::OnTheWay, Port::BlockedOnTheWay,
         "Something answered {what}, but not the portal's service: a proxy, a captive portal or another server is in "
         "between.",
         "Ask the customer's firewall admin to let {what} through directly, without a transparent proxy; check the "
         "address in the settings."},
        {Reason::PortUnreachable, "port-unreachable", "udp,ntp,openvpn,ike",
         "ICMP port unreachable came back: the port is closed or rejected", Who::Server, Port::ClosedAtServer,
         "{what} is closed: the server, or a firewall on the way, answered that the port is unreachable.",
         "Ask the customer's firewall admin to allow outgoing {what}; if it is allowed, ask the portal's operator "
         "whether the server listens there."},
        {Reason::TunnelEstablished, "tunnel-established", "proxy", "the proxy opened the tunnel (status 200)",
         Who::Nobody, Port::Open, "The proxy opens a tunnel for {what}.", "Nothing to do."},
        {Reason::ProxyStatus, "proxy-status", "proxy", "the proxy refused the tunnel with this status", Who::Proxy,
         Port::NotTried, "The proxy refused the tunnel for {what} ({detail}).",
         "Ask the proxy's admin to allow CONNECT to {target} port {port}."},
        {Reason::ProxyAuthFailed, "proxy-auth-failed", "proxy",
         "the proxy still asks for authentication after the scheme tried", Who::Proxy, Port::NotTried,
         "The proxy did not accept the user name and password.",
         "Check the proxy's user name and password with the proxy's admin."},
        {Reason::ProxyUnreachable, "proxy-unreachable", "proxy", "no connection to the proxy", Who::Proxy,
         Port::NotTried, "This computer could not connect to the proxy.",
         "Check the proxy's name and port; ask the customer's network admin to allow this computer to reach the "
         "proxy."},
        {Reason::ProxyTimeout, "proxy-timeout", "proxy", "the proxy did not answer in time", Who::Proxy, Port::NotTried,
         "The proxy gave no answer in time for {what}.",
         "Ask the proxy's admin whether the proxy can reach {target} port {port}."},
        {Reason::ClosedWithoutStatus, "closed-without-status", "proxy",
         "the proxy closed the connection without a valid status line", Who::Proxy, Port::NotTried,
         "The proxy closed the connection without an answer.",
         "Check that the proxy's port is an HTTP proxy's, and ask its admin to allow CONNECT to {target} port {port}."},
        {Reason::RefusedInput, "refused-input", "proxy", "the proxy settings were refused before anything was sent",
         Who::Settings, Port::NotTried, "The proxy settings hold characters that cannot be sent.",
         "Correct the proxy's name, port or user name."},
        {Reason::Time, "time", "ntp", "the server sent a valid time", Who::Nobody, Port::Open,
         "The NTP server {target} sent the time.", "Nothing to do."},
        {Reason::Unsynchronised, "unsynchronised", "ntp",
         "the server says its clock is not synchronised (leap indicator 3)", Who::Server, Port::Open,
         "The NTP server {target} answers, but its clock is not synchronised.",
         "Use another NTP host, or ask its operator."},
        {Reason::Stratum0, "stratum-0", "ntp", "the server answered with stratum 0 and no kiss code", Who::Server,
         Port::Open, "The NTP server {target} answered without a usable time.",
         "Use another NTP host, or ask its operator."},
        {Reason::KissOfDeath, "kiss-of-death", "ntp", "the server sent a kiss-o'-death (its code in the detail)",
         Who::Server, Port::Open, "The NTP server {target} refuses to serve this computer ({detail}).",
         "Use another NTP host."},
        {Reason::BadAnswer, "bad-answer", "ntp", "an answer failed a check (its name in the detail)", Who::Server,
         Port::Open, "The answer from the NTP server {target} failed a check ({detail}).",
         "Use another NTP host; if every host fails, ask whether something on the way rewrites {what}."},
        {Reason::LookupFailed, "lookup-failed", "ntp,openvpn",
         "the NTP host's name, or the OpenVPN profile's remote, could not be resolved", Who::NameService,
         Port::NotTried, "The NTP host's name {target} could not be resolved.",
         "Check the NTP host field, or ask the customer's network admin why their DNS server does not resolve it."},
        {Reason::WrongKey, "wrong-key", "openvpn",
         "an OpenVPN server answered, but not with the profile's key (another key, key-direction or digest)", Who::Key,
         Port::Open, "An OpenVPN server answers {what}, but not with the profile's key.",
         "The port is open; get the current client profile (key and key-direction) from the portal's operator."},
        {Reason::ProfileUnusable, "profile-unusable", "openvpn,tls",
         "the OpenVPN profile or its key cannot be used (the reason in the detail)", Who::Key, Port::NotTried,
         "The OpenVPN profile cannot be used ({detail}).",
         "Choose a working client profile (Settings, OpenVPN profile…)."},
        {Reason::RequestNotBuilt, "request-not-built", "ike",
         "the request could not be made on this computer (the reason in the detail)", Who::ThisComputer, Port::NotTried,
         "This computer could not build the request for {what} ({detail}).",
         "Nothing was sent; run the checkup on another computer to test this port."},
        {Reason::Passed, "passed", "verdict", "the verdict holds: the ports in the detail passed", Who::Nobody,
         Port::NotTried, "The verdict holds: {detail} passed.", "Nothing to do."},
        {Reason::Failed, "failed", "verdict", "no port that decides the verdict passed", Who::NotApplicable,
         Port::NotTried, "No port that decides this verdict passed.",
         "Follow the advice of the failed lines above; the firewall rules list what to ask for."},
        {Reason::Listed, "listed", "addresses", "the addresses of this computer were read", Who::Nobody, Port::NotTried,
         "The addresses of this computer were read.", "Nothing to do."},
        {Reason::Canceled, "canceled", "notice,tcp,udp,proxy,openvpn,ike,tls", "the user cancelled the checkup",
         Who::NotApplicable, Port::NotTried, "The checkup was cancelled before this step ended.",
         "Run the checkup again to its end."},
        {Reason::Notice, "notice", "notice,openvpn", "a line that carries no verdict", Who::NotApplicable,
         Port::NotTried, "A note without a verdict.", "Nothing to do."},
        {Reason::InProgress, "in-progress", "ping", "the step has started", Who::NotApplicable, Port::NotTried,
         "This step has started.", "Wait for its end."},
        // The proxy this computer uses, and what the proxy demands.
        {Reason::ProxyAuthUnsupported, "proxy-auth-unsupported", "proxy",
         "the proxy offers only authentication schemes a VPN client cannot speak (Negotiate, Kerberos…)", Who::Proxy,
         Port::NotTried, "The proxy asks for authentication that a VPN client cannot give ({detail}).",
         "ask for an exception for the VPN server, or a Basic/NTLM account."},
        {Reason::PacFailed, "pac-failed", "notice",
         "the proxy auto-config file could not be fetched or run (the reason in the detail)", Who::Settings,
         Port::NotTried,
         "The proxy auto-config file that says which proxy this computer uses could not be used ({detail}).",
         "Ask the customer's network admin for the proxy's name and port and type them in, or for a working proxy "
         "auto-config file."},
        {Reason::TooBigDropped, "too-big-dropped", "size",
         "packets above the sizes in the detail vanished without a believable ICMP \"fragmentation needed\" (a black "
         "hole)",
         Who::OnTheWay, Port::Open,
         "Packets larger than {size} bytes on {what} vanish without an ICMP \"fragmentation needed\" ({detail}): a VPN "
         "there connects, then stalls on its first full-size packet.",
         "In the OpenVPN profile set \"mssfix {size} mtu\" (OpenVPN 2.6; older versions: \"tun-mtu {tunmtu}\"); on an "
         "IPsec gateway clamp the TCP MSS to {mss}; or ask the customer's network admin to let ICMP type 3 code 4 "
         "through to this computer."},
        {Reason::FragNeeded, "frag-needed", "size",
         "a router said ICMP \"fragmentation needed\" above the sizes in the detail", Who::Nobody, Port::Open,
         "A router on the way takes packets up to {size} bytes on {what} and says so with ICMP \"fragmentation "
         "needed\": path MTU discovery works.",
         "Nothing needs to change; to spare the discovery, set \"mssfix {size} mtu\" in the OpenVPN profile."},
        {Reason::FragmentsDropped, "fragments-dropped", "fragments",
         "a datagram sent as IP fragments got no answer, or its fragmented echo none", Who::OnTheWay, Port::Open,
         "IP fragments on {what} are dropped ({detail}): IKE_AUTH with certificates is usually fragmented and then "
         "fails.",
         "Ask the customer's firewall admin to pass IP fragments for {what}; enable IKEv2 fragmentation (RFC 7383, "
         "strongSwan \"fragmentation = yes\") on the gateway and the client; for OpenVPN over UDP lower \"tun-mtu\" so "
         "its packets need no fragments."},
        {Reason::LocalMtu, "local-mtu", "size",
         "this computer's own interface is smaller than a full-size packet (EMSGSIZE)", Who::ThisComputer, Port::Open,
         "This computer's own interface is smaller than a full-size packet toward {what} ({detail}).",
         "Set \"mssfix {size} mtu\" in the OpenVPN profile so the VPN's packets fit, or raise the interface's MTU."},
        // The OpenVPN gateway's TLS step: the control channel as far as the
        // server's certificate.
        {Reason::CertValid, "cert-valid", "tls",
         "the server's certificate passed the profile's checks (its CA, the dates, remote-cert-tls, "
         "verify-x509-name, tls-version-min)",
         Who::Nobody, Port::Open,
         "The OpenVPN server answers {what} with a certificate that the profile's CA and checks accept.",
         "Nothing to do."},
        {Reason::CertUnchecked, "cert-unchecked", "tls",
         "the server sent its certificate; the profile has no CA to judge it by", Who::Nobody, Port::Open,
         "The OpenVPN server answers {what} with its certificate; the profile has no CA to check it against.",
         "Nothing to do; to be sure it is the portal's server, compare the certificate's SHA-256 fingerprint with "
         "the one the portal's operator gives."},
        {Reason::CertExpiresSoon, "cert-expires-soon", "tls",
         "the server's certificate expires within the days of --cert-warn (the date in the detail)", Who::Server,
         Port::Open, "The certificate of the OpenVPN server on {what} expires soon ({detail}).",
         "Ask the portal's operator to renew the OpenVPN server's certificate before that date."},
        {Reason::TlsCut, "tls-cut", "tls",
         "the reset exchange passed, then the connection was cut, reset or went silent once TLS began", Who::OnTheWay,
         Port::BlockedOnTheWay,
         "The OpenVPN server answers {what}, but the connection is cut once its TLS handshake begins: a firewall on "
         "the way inspects the packets and blocks OpenVPN.",
         "Ask the customer's firewall admin to allow {what} without inspecting or filtering its content (no "
         "application rule that blocks OpenVPN)."},
        {Reason::CertExpired, "cert-expired", "tls", "the server's certificate has expired", Who::Server, Port::Open,
         "The certificate of the OpenVPN server on {what} has expired: every VPN client refuses it.",
         "Ask the portal's operator to renew the OpenVPN server's certificate."},
        {Reason::CertNotYetValid, "cert-not-yet-valid", "tls",
         "the server's certificate is not valid yet (or this computer's clock is behind)", Who::Server, Port::Open,
         "The certificate of the OpenVPN server on {what} is not valid yet, by this computer's clock.",
         "Check this computer's date and time; if they are right, ask the portal's operator about the server's "
         "certificate."},
        {Reason::CertUntrusted, "cert-untrusted", "tls", "the server's certificate does not lead to the profile's CA",
         Who::Key, Port::Open, "The OpenVPN server on {what} shows a certificate that the profile's CA did not sign.",
         "Get the current client profile from the portal's operator; if it is current, ask the customer's firewall "
         "admin whether something on the way intercepts {what}."},
        {Reason::CertNameMismatch, "cert-name-mismatch", "tls",
         "the server's certificate does not match the profile's verify-x509-name", Who::Key, Port::Open,
         "The OpenVPN server on {what} shows a certificate for another name than the profile's verify-x509-name.",
         "Get the current client profile from the portal's operator, or ask them which server answers {what}."},
        {Reason::CertNotServer, "cert-not-server", "tls",
         "the server's certificate lacks the TLS server key usage that remote-cert-tls server asks for", Who::Server,
         Port::Open,
         "The certificate of the OpenVPN server on {what} is not marked for a TLS server, which the profile's "
         "remote-cert-tls server demands.",
         "Ask the portal's operator for a server certificate with the TLS server extended key usage."},
        {Reason::TlsNoCommonVersion, "tls-no-common-version", "tls",
         "the server and the profile's tls-version-min share no TLS version", Who::Server, Port::Open,
         "The OpenVPN server on {what} and the profile agree on no TLS version ({detail}).",
         "Ask the portal's operator to enable TLS 1.2 or later on the server, or for a profile that matches it."},
        {Reason::TlsFailed, "tls-failed", "tls",
         "the TLS handshake failed before the certificate (the reason in the "
         "detail)",
         Who::Server, Port::Open, "The TLS handshake with the OpenVPN server on {what} failed ({detail}).",
         "Ask the portal's operator to look at the server's log for this computer's address."},
        // An IPv6-only network: the IPv4 lines fail before anything leaves.
        {Reason::NoIpv4Route, "no-ipv4-route", "ping,tcp,udp,ntp,openvpn,ike",
         "this computer has no IPv4 route at all: the network is IPv6 only", Who::OnTheWay, Port::NotTried,
         "This computer has no IPv4 route, so {what} cannot leave over IPv4: the network gives it IPv6 only.",
         "Nothing to do where the IPv6 lines pass: the VPN client goes over IPv6 (through NAT64 where the network "
         "has it); otherwise ask the customer's network admin for IPv4 or for NAT64 with DNS64."},
    };
    return entries;
}

const Reasons::Entry *Reasons::find(QStringView name)
{
    for (const Entry &entry : table()) {
        if (name == QLatin1String(entry.code))
            return &entry;
    }
    return nullptr;
}

Reasons::Code Reasons::of(QStringView name)
{
    const Entry *entry = find(name);
    return entry ? entry->reason : Code::None;
}

QString Reasons::name(Code reason)
{
    for (const Entry &entry : table()) {
        if (entry.reason == reason)
            return QLatin1String(entry.code);
    }
    return {};
}
