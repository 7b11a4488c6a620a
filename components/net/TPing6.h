#pragma once

#include "codec/Nat64Prefix.h"
#include "components/net/TPing.h"

#include <QObject>

// The IPv6 twin of TPing's echo: one ICMPv6 echo request (RFC 4443 4.1,
// type 128) to an IPv6 address, its reply (type 129) or an ICMPv6 error
// about it (destination unreachable, packet too big, time exceeded) noted in
// the same trace as TPing's. No name lookup: the caller has the address
// (DualStackLookup, or one synthesized with a NAT64 prefix).
//
// Linux: an unprivileged ICMPv6 datagram socket where
// net.ipv4.ping_group_range allows it (the one sysctl serves both families),
// else a raw ICMPv6 socket (root or CAP_NET_RAW). Windows: Icmp6SendEcho2.
// When neither opens, or the send is refused, the echo counts as no reply.
class TPing6 : public QObject
{
    Q_OBJECT
public:
    // The caller gives the wait for an echo reply (Timeout).
    explicit TPing6(int timeoutMs, QObject *parent = nullptr);
    ~TPing6() override;

    int Size = 56;
    int Timeout;
    int HopLimit = 64;

    // Blocks up to Timeout ms without processing events; returns the number
    // of replies (0 or 1).
    int Ping(const Nat64::Ipv6Bytes &target);

    // The same without blocking, as TPing's StartEcho()/StepEcho(): false
    // from StartEcho() means it ended at once; StepEcho() reads what has
    // arrived and returns true once the echo ended.
    bool StartEcho(const Nat64::Ipv6Bytes &target);
    bool StepEcho();
    qintptr EchoDescriptor() const;
    int EchoMillisecondsLeft() const;

    // How the latest echo ended (kept until the next one). icmpType and
    // icmpCode are ICMPv6's (1 destination unreachable, 2 packet too big,
    // 3 time exceeded).
    TPing::EchoTrace echoTrace() const { return m_echoTrace; }

private:
    struct Private;
    Private *d;
    TPing::EchoTrace m_echoTrace;
};
