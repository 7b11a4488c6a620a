#include "checkup/probes/PathSizeProbes.h"

#include <QRandomGenerator>

#include "checkup/probes/ProbeOutcomes.h"
#include "codec/Nat64Prefix.h"
#include "codec/NextHopMtu.h"
#include "codec/SizedEcho.h"
#include "common/ProbeWaits.h"
#include "components/MonotonicClock.h"
#include "components/net/Ipv4Address.h"
#include "components/net/SystemError.h"

namespace {

// Interfaces larger than a jumbo frame (loopback's 65536) are searched only
// this far: no VPN path carries more.
constexpr int kLargestSearched = SizedEcho::kMaxDatagram + SizedEcho::kIpUdpOverhead;
// Ethernet: a path that carries this carries what a VPN client sends unless
// told otherwise.
constexpr int kFullSize = 1500;
// The request that tells a closed port from dropped fragments.
constexpr int kSmallRequest = 576;

QString bytes(int size)
{
    return QString::number(size) + QStringLiteral(" bytes");
}

} // namespace

// --- shared ------------------------------------------------------------------

SizedEchoProbe::SizedEchoProbe(int port, const QString &address, bool dontFragment)
    : m_port(port),
      m_address(address),
      m_dontFragment(dontFragment),
      m_ipv6(address.contains(u':')),
      m_overhead(m_ipv6 ? SizedEcho::kIpv6UdpOverhead : SizedEcho::kIpUdpOverhead)
{
    m_token = QRandomGenerator::global()->generate();
    m_timer.setInterval(ProbeWaits::kSizeTryMs);
    m_timer.OnTimer = [this] {
        m_timer.setEnabled(false);
        m_timedOut = true;
    };
}

bool SizedEchoProbe::tryEnded()
{
    if (canceled()) {
        endTry();
        finish(false, ProbeOutcomes::canceled());
        return false;
    }
    if (!tryOver())
        return false;
    endTry();
    return true;
}

LineOutcome SizedEchoProbe::outcome(const QString &reason, const QString &detail) const
{
    LineOutcome why;
    // Kinds of their own: the port's echo line is "udp" and stays the one
    // that decides its verdict in monitoring.
    why.kind = m_dontFragment ? QStringLiteral("size") : QStringLiteral("fragments");
    why.protocol = QStringLiteral("udp");
    why.reason = reason;
    why.detail = detail;
    why.target = m_address;
    why.port = m_port;
    why.bytesSent = m_bytesSent;
    why.bytesReceived = m_bytesReceived;
    why.elapsedMs = double(MonotonicClock::nowNs() - m_startedNs) / 1e6;
    if (m_lastError != 0) {
        why.errorNumber = m_lastError;
        why.errorName = netio::sys::errorName(m_lastError);
    }
    return why;
}

bool SizedEchoProbe::openSocket()
{
    int error = 0;
    bool parsed = false;
    bool opened = false;
    if (m_ipv6) {
        const std::optional<Nat64::Ipv6Bytes> address = Ipv6Text::parse(m_address);
        parsed = address.has_value();
        opened = parsed && m_socket.open(*address, quint16(m_port), m_dontFragment, &error);
    } else {
        const std::optional<quint32> address = netio::Ipv4Address::parseDotted(m_address);
        parsed = address.has_value();
        opened = parsed && m_socket.open(*address, quint16(m_port), m_dontFragment, &error);
    }
    if (!opened) {
        m_lastError = error;
        finish(false, outcome(QStringLiteral("refused-locally"),
                              parsed ? QStringLiteral("no UDP socket: ") + netio::sys::errorName(error)
                                     : (m_ipv6 ? QStringLiteral("not an IPv6 address")
                                               : QStringLiteral("not an IPv4 address"))));
        return false;
    }
    return true;
}

SizedDatagramSocket::Send SizedEchoProbe::sendTry(int ipSize, int echoIpSize)
{
    // What the system said about earlier datagrams is theirs, not this try's.
    m_socket.takeNotes();
    ++m_token;
    m_trySize = ipSize;
    m_tryEchoSize = echoIpSize;
    m_try = {};
    m_fragmentationNeeded = false;
    m_nextHopMtu = 0;
    const QByteArray request = SizedEcho::buildRequest(m_token, ipSize - m_overhead, true, m_dontFragment,
                                                       echoIpSize - m_overhead);
    int error = 0;
    const SizedDatagramSocket::Send sent = m_socket.send(request, &error);
    if (sent != SizedDatagramSocket::Send::Sent) {
        m_lastError = error;
        return sent;
    }
    m_bytesSent += request.size();
    m_sent = MonotonicClock::nowNs();
    m_timedOut = false;
    m_timer.setEnabled(false);
    m_timer.setEnabled(true);
    return sent;
}

bool SizedEchoProbe::tryOver()
{
    const int payload = m_trySize - m_overhead;
    const int echoPayload = m_tryEchoSize - m_overhead;
    for (const QByteArray &arrival : m_socket.takeArrivals()) {
        m_bytesReceived += arrival.size();
        const std::optional<SizedEcho::Message> message = SizedEcho::parse(arrival);
        // Answers to an earlier try (a late echo) are not this try's.
        if (!message || message->token != m_token)
            continue;
        if (message->kind == SizedEcho::Kind::Acknowledgement && int(message->size) == payload) {
            m_try.acknowledged = true;
        } else if (message->kind == SizedEcho::Kind::Echo && arrival.size() == echoPayload) {
            // Only a request that arrived is echoed.
            m_try.acknowledged = true;
            m_try.echoed = true;
        }
    }
    bool reported = false;
    for (const SizedDatagramSocket::Note &note : m_socket.takeNotes()) {
        if (note.pathTooBig) {
            // A report that names no plausible hop is kept for the detail
            // and otherwise ignored: the try goes on as if it never came.
            const QString oddity = NextHopMtu::oddity(note.mtu, m_trySize,
                                                      m_ipv6 ? NextHopMtu::Family::Ipv6 : NextHopMtu::Family::Ipv4);
            if (!oddity.isEmpty()) {
                if (m_oddReport.isEmpty())
                    m_oddReport = oddity;
                continue;
            }
            m_fragmentationNeeded = true;
            m_nextHopMtu = note.mtu;
        } else if (note.icmpType >= 0 && note.error != 0) {
            // A port unreachable or another ICMP error: nothing more will
            // come. (A send refused here is queued as a local report too; the
            // send itself already said so.)
            m_lastError = note.error;
            reported = true;
        }
    }
    return (m_try.acknowledged && m_try.echoed) || m_timedOut || m_fragmentationNeeded || reported || canceled();
}

// --- largest packet each way -------------------------------------------------

PathSizeProbe::PathSizeProbe(int port, const QString &address) : SizedEchoProbe(port, address, true) {}

void PathSizeProbe::begin()
{
    if (!openSocket())
        return;
    const int mtu = m_socket.interfaceMtu();
    m_ceiling = std::clamp(mtu > 0 ? mtu : kFullSize, SizeSearch::kSmallest, kLargestSearched);
    m_there.emplace(m_ceiling);
    nextTry();
}

void PathSizeProbe::nextTry()
{
    for (;;) {
        SizeSearch &search = m_back ? *m_back : *m_there;
        const int size = search.next();
        if (size == 0) {
            if (m_back || m_there->largestPass() == 0) {
                conclude();
                return;
            }
            m_back.emplace(m_there->largestPass());
            // Sizes whose echo came back while the way there was searched.
            for (const int known : std::as_const(m_backKnown))
                if (known <= m_back->ceiling())
                    m_back->record(known, true);
            continue;
        }
        // The way there asks for an echo beside the acknowledgement, so each
        // way is seen apart; the way back for an echo of the size itself.
        switch (sendTry(size, m_back ? size : size - SizedEcho::kHeaderSize)) {
        case SizedDatagramSocket::Send::Sent:
            return;
        case SizedDatagramSocket::Send::TooBigHere:
            // This computer's own interface: nothing left, no retry needed.
            if (!m_back)
                m_sawTooBigHere = true;
            search.record(size, false);
            continue;
        case SizedDatagramSocket::Send::PathTooBig:
            if (!m_back)
                m_sawFragmentationNeeded = true;
            search.record(size, false);
            continue;
        case SizedDatagramSocket::Send::Refused:
        case SizedDatagramSocket::Send::Failed:
            finish(false, outcome(QStringLiteral("refused-locally"), QStringLiteral("the system refused the send: ")
                                                                         + netio::sys::errorName(m_lastError)));
            return;
        }
    }
}

void PathSizeProbe::step()
{
    if (!tryEnded())
        return;
    const bool wayThere = !m_back;
    if (wayThere && m_try.echoed)
        m_backKnown.append(m_tryEchoSize);
    const bool passed = wayThere ? m_try.acknowledged : m_try.echoed;
    // A loss is tried once more before it counts; a router's "fragmentation
    // needed" is no chance loss.
    if (!passed && !m_fragmentationNeeded && !m_retrying) {
        m_retrying = true;
        if (sendTry(m_trySize, m_tryEchoSize) == SizedDatagramSocket::Send::Sent)
            return;
    }
    m_retrying = false;
    if (wayThere && m_fragmentationNeeded) {
        m_sawFragmentationNeeded = true;
        if (m_nextHopMtu > 0)
            m_reportedMtu = m_nextHopMtu;
    }
    (wayThere ? *m_there : *m_back).record(m_trySize, passed);
    nextTry();
}

void PathSizeProbe::conclude()
{
    const int there = m_there->largestPass();
    if (there == 0) {
        LineOutcome why = outcome(
            QStringLiteral("no-answer"),
            QStringLiteral("no acknowledgement of a %1 request, tried twice").arg(bytes(SizeSearch::kSmallest)));
        finish(false, why);
        return;
    }
    const int back = m_back ? m_back->largestPass() : 0;
    const int lostThere = m_there->smallestLoss();
    QString reason;
    QString detail =
        QStringLiteral("%1 there, %2 back").arg(bytes(there), back > 0 ? bytes(back) : QStringLiteral("none"));
    if (lostThere == 0) {
        // Everything up to this computer's interface went there.
        if (m_ceiling < kFullSize) {
            reason = QStringLiteral("local-mtu");
            detail += QStringLiteral("; this computer's interface takes at most %1").arg(bytes(m_ceiling));
        }
    } else if (m_sawFragmentationNeeded) {
        reason = QStringLiteral("frag-needed");
        detail += m_ipv6 ? QStringLiteral("; above that a router said ICMPv6 packet too big")
                         : QStringLiteral("; above that a router said fragmentation needed");
        if (m_reportedMtu > 0)
            detail += QStringLiteral(" (next-hop MTU %1)").arg(m_reportedMtu);
    } else if (m_sawTooBigHere) {
        reason = QStringLiteral("local-mtu");
        detail += QStringLiteral("; %1 and more: EMSGSIZE from this computer's interface").arg(lostThere);
    } else {
        reason = QStringLiteral("too-big-dropped");
        detail += QStringLiteral("; %1 and more vanished without an ICMP message").arg(bytes(lostThere));
    }
    m_backSilent = back + SizeSearch::kResolution < there;
    if (m_backSilent && (reason.isEmpty() || Reasons::of(reason) == Reason::LocalMtu)) {
        reason = QStringLiteral("too-big-dropped");
        detail += QStringLiteral("; echoes above %1 did not come back").arg(bytes(back));
    }
    // Every IPv6 link carries 1280 bytes (RFC 8200 5): less is the path's
    // fault, not a size to tune a VPN down to.
    const int smaller = back > 0 ? std::min(there, back) : there;
    if (m_ipv6 && smaller < NextHopMtu::kIpv6Minimum) {
        detail += QStringLiteral("; below %1, the IPv6 minimum every link carries: a fault of the path")
                      .arg(bytes(NextHopMtu::kIpv6Minimum));
        if (reason.isEmpty())
            reason = QStringLiteral("too-big-dropped");
    }
    if (!m_oddReport.isEmpty())
        detail += QStringLiteral("; ") + m_oddReport;
    const bool passed = reason.isEmpty();
    LineOutcome why = outcome(passed ? QStringLiteral("answered") : reason, detail);
    why.sizeThere = there;
    why.sizeBack = back;
    m_result.packetTimeMs = 0;
    finish(passed, why);
}

// --- fragments ----------------------------------------------------------------

FragmentProbe::FragmentProbe(int port, const QString &address) : SizedEchoProbe(port, address, false) {}

void FragmentProbe::begin()
{
    if (!openSocket())
        return;
    sendNext();
}

void FragmentProbe::sendNext()
{
    const int size = m_askingSmall ? kSmallRequest : kFragmentSize;
    ++m_tries;
    // An echo beside the acknowledgement: still fragments, each way seen apart.
    if (sendTry(size, size - SizedEcho::kHeaderSize) != SizedDatagramSocket::Send::Sent)
        finish(false, outcome(QStringLiteral("refused-locally"),
                              QStringLiteral("the system refused the send: ") + netio::sys::errorName(m_lastError)));
}

void FragmentProbe::step()
{
    if (!tryEnded())
        return;
    if (m_askingSmall) {
        LineOutcome why = m_try.acknowledged
                              ? outcome(QStringLiteral("fragments-dropped"),
                                        QStringLiteral("%1 without don't-fragment got no answer, tried twice; a "
                                                       "%2 request did")
                                            .arg(bytes(kFragmentSize), bytes(kSmallRequest)))
                              : outcome(QStringLiteral("no-answer"),
                                        QStringLiteral("neither %1 nor %2 got an answer")
                                            .arg(bytes(kFragmentSize), bytes(kSmallRequest)));
        if (m_try.acknowledged)
            why.sizeThere = 0;
        finish(false, why);
        return;
    }
    m_there = m_there || m_try.acknowledged;
    m_back = m_back || m_try.echoed;
    // IPv6 only: the kernel now fragments at the size the router named.
    if (m_ipv6 && m_fragmentationNeeded && !m_resentAfterTooBig && !(m_there && m_back)) {
        m_resentAfterTooBig = true;
        --m_tries;
        sendNext();
        return;
    }
    if (m_there && m_back) {
        LineOutcome why = outcome(
            QStringLiteral("answered"),
            QStringLiteral("%1 in fragments went there, %2 came back").arg(bytes(kFragmentSize), bytes(kEchoSize)));
        why.sizeThere = kFragmentSize;
        why.sizeBack = kEchoSize;
        finish(true, why);
        return;
    }
    if (m_tries < ProbeWaits::kSizeTries) {
        sendNext();
        return;
    }
    if (m_there) {
        LineOutcome why = outcome(QStringLiteral("fragments-dropped"),
                                  QStringLiteral("%1 in fragments went there; its echo did not come back, tried twice")
                                      .arg(bytes(kFragmentSize)));
        why.sizeThere = kFragmentSize;
        finish(false, why);
        return;
    }
    m_askingSmall = true;
    sendNext();
}
