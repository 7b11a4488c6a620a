#pragma once

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>
#include <memory>

#include "codec/Nat64Prefix.h"

// A connected UDP socket for measuring packet sizes. Datagrams leave with
// don't-fragment set or cleared as opened, each exactly as long as given,
// and what the system says about one that did not fit is kept:
// - a send refused with EMSGSIZE: longer than this computer's own
//   interface allows;
// - ICMP "fragmentation needed" (type 3 code 4, RFC 1191) with the next-hop
//   MTU, from a router on the way. Linux queues it on the socket's error
//   queue (IP_RECVERR). Windows does not hand it to a UDP socket; it lowers
//   its path MTU, so the next send of that size fails with WSAEMSGSIZE,
//   which is reported as the same note without an MTU.
// Linux sets don't-fragment with IP_PMTUDISC_PROBE, so the path MTU the
// kernel cached from an earlier ICMP neither cuts the datagram up nor
// refuses it before it is tried; Windows with IP_DONTFRAGMENT.
// Over IPv6 no router fragments: only the sender may, with a fragment
// header. A datagram too big for a link is dropped and answered with
// ICMPv6 "packet too big" (type 2, RFC 4443 3.2) naming the link's MTU,
// which Linux queues with IPV6_RECVERR and which is kept as the same note.
// Don't-fragment is IPV6_DONTFRAG (on both systems) with, on Linux,
// IPV6_PMTUDISC_PROBE; without it the kernel fragments at the source.
// A readable socket wakes the thread's event loop; the owner takes what
// arrived with takeArrivals() and takeNotes().
class SizedDatagramSocket
{
public:
    enum class Send { Sent, TooBigHere, PathTooBig, Refused, Failed };

    struct Note
    {
        int icmpType = -1;
        int icmpCode = -1;
        int mtu = 0;   // the next-hop MTU a "fragmentation needed" names; 0: none
        int error = 0; // errno constant
        // ICMP "fragmentation needed" or ICMPv6 "packet too big": the
        // datagram did not fit a link on the way.
        bool pathTooBig = false;
    };

    SizedDatagramSocket();
    ~SizedDatagramSocket();
    SizedDatagramSocket(const SizedDatagramSocket &) = delete;
    SizedDatagramSocket &operator=(const SizedDatagramSocket &) = delete;

    // Opens and connects to `address`:`port` (host byte order). False with
    // the errno constant in *error.
    bool open(quint32 address, quint16 port, bool dontFragment, int *error);
    // The same over IPv6.
    bool open(const Nat64::Ipv6Bytes &address, quint16 port, bool dontFragment, int *error);
    bool isIpv6() const { return m_ipv6; }
    void close();
    // The MTU of the interface the socket's route leaves by; 0 unknown.
    int interfaceMtu() const;

    // One datagram. *error gets the errno constant when not Sent.
    Send send(const QByteArray &datagram, int *error);
    QList<QByteArray> takeArrivals();
    QList<Note> takeNotes();

private:
    bool openFamily(int family, const void *to, int length, bool dontFragment, int *error);
    void readAll();

    qintptr m_fd = -1;
    bool m_ipv6 = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<QByteArray> m_arrivals;
    QList<Note> m_notes;
};
