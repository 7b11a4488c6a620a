// The VPN gateway itself. Nothing is kept after a probe ends: no session is
// ever completed and no key leaves the process except as the HMAC or the
// encryption the protocol requires.
#include "checkup/probes/GatewayProbes.h"

#include <QHostAddress>
#include <algorithm>
#include <utility>

#include "codec/AnswerKind.h"
#include "codec/IkePadding.h"
#include "common/ProbeWaits.h"
#include "components/MonotonicClock.h"

namespace {

QString within()
{
    return QStringLiteral("within %1 ms").arg(ProbeWaits::kAnswerMs);
}

} // namespace

// --- OpenVPN ----------------------------------------------------------------

OpenVpnGatewayProbe::OpenVpnGatewayProbe(const OpenVpnHardReset &reset, int port, const QString &address)
    : SocketProbe(port, address),
      m_reset(reset),
      m_tcp(reset.transport() == OpenVpnHardReset::Transport::Tcp),
      m_session(OpenVpnHardReset::newSessionId())
{}

void OpenVpnGatewayProbe::begin()
{
    m_arrivals.clear();
    m_collecting = true;
    openSession(m_tcp ? QStringLiteral("tcp") : QStringLiteral("udp"), false);
    if (m_tcp) {
        // As the checkup's own TCP probe: a while to connect, then the
        // answer time. A refused connect ends the wait at once.
        m_timer.setInterval(ProbeWaits::kGatewayConnectMs);
        armTimeout();
        return;
    }
    sendReset();
}

void OpenVpnGatewayProbe::sendReset()
{
    m_sent = MonotonicClock::nowNs();
    m_socket.Send(m_reset.clientReset(m_session));
    m_answering = true;
    armTimeout();
}

void OpenVpnGatewayProbe::step()
{
    if (!m_answering) {
        if (!m_connected && m_connectError == 0 && !m_timedOut && !canceled())
            return;
        if (!m_connected) {
            end();
            return;
        }
        disarmTimeout();
        m_timer.setInterval(ProbeWaits::kAnswerMs);
        sendReset();
    }

    // Arrivals are judged before the time-out and the cancel are looked at,
    // so an answer that came in the same pass still counts.
    bool decided = false;
    for (const QByteArray &arrival : std::exchange(m_arrivals, {})) {
        if (decided)
            break;
        OpenVpnHardReset::Answer a;
        if (m_tcp) {
            // parseAnswer looks at one packet only: more is never kept.
            const qsizetype room = OpenVpnHardReset::kMaxPacketBytes + 2 - m_stream.size();
            m_stream.append(arrival.first(std::clamp<qsizetype>(room, 0, arrival.size())));
            a = m_reset.parseAnswer(m_stream, m_session);
            if (a.kind == OpenVpnHardReset::Answer::Incomplete)
                continue;
        } else {
            a = m_reset.parseAnswer(arrival, m_session);
            // Another session's packet is not an answer to ours, and a
            // server that already talks to another client may first
            // acknowledge our reset (P_ACK_V1) and send its own later: the
            // wait goes on, and the packet is the reason if nothing better
            // comes.
            if (a.kind == OpenVpnHardReset::Answer::NotOurSession || a.kind == OpenVpnHardReset::Answer::OtherOpcode) {
                if (m_answer.reason.isEmpty()) {
                    m_answer.reason = QStringLiteral("unexpected-answer");
                    m_answer.detail = a.reason;
                    m_answer.answerKind = AnswerKind::recognise(arrival.left(16), AnswerKind::Framing::Datagram);
                }
                continue;
            }
        }
        decided = true;
        m_answer.detail = a.reason;
        switch (a.kind) {
        case OpenVpnHardReset::Answer::ServerReset:
            m_answer.passed = true;
            m_answer.reason = QStringLiteral("answered");
            m_answer.answerKind = QStringLiteral("OpenVPN server hard reset");
            break;
        case OpenVpnHardReset::Answer::WrongAuth:
            m_answer.reason = QStringLiteral("wrong-key");
            m_answer.answerKind = QStringLiteral("OpenVPN packet");
            break;
        default:
            m_answer.reason = QStringLiteral("unexpected-answer");
            // A stream is judged by its first bytes, not by its latest piece.
            m_answer.answerKind = m_tcp ? AnswerKind::recognise(m_stream.left(16), AnswerKind::Framing::Stream)
                                        : AnswerKind::recognise(arrival.left(16), AnswerKind::Framing::Datagram);
            break;
        }
    }
    if (!decided && !m_timedOut && !canceled()) {
        // Closed by the far side, or a refused send or an ICMP error.
        if (m_tcp ? m_connected : !systemEnded())
            return;
    }
    endReading(m_sent);
    if (m_answer.passed)
        m_answer.answeredAfterMs = double(m_result.packetTimeMs);
    end();
}

void OpenVpnGatewayProbe::end()
{
    m_collecting = false;
    disarmTimeout();
    m_timer.setInterval(ProbeWaits::kAnswerMs);
    const bool signedReset = m_reset.wrap() != OpenVpnHardReset::Wrap::None;
    // What silence and a close may mean; the line says it as a possibility.
    const QString silence = QStringLiteral("nothing came back ") + within()
                            + (signedReset ? QStringLiteral(" (a server with another key or key-direction drops a "
                                                            "reset silently)")
                                           : QStringLiteral(" (a server with tls-auth or tls-crypt drops an unsigned "
                                                            "reset silently)"));
    const QString closed =
        signedReset ? QStringLiteral("closed by the far side after our signed hard reset (an OpenVPN server closes so "
                                     "when the reset is not signed with its key)")
                    : QStringLiteral("closed by the far side after our hard reset (an OpenVPN server with tls-auth or "
                                     "tls-crypt closes so after an unsigned reset)");
    finish(m_answer.passed,
           ProbeOutcomes::gateway(QStringLiteral("openvpn"), m_tcp, m_socket.trace(), m_address, m_port, m_startedNs,
                                  m_answer, silence, closed, canceled() && !m_timedOut));
    // The TLS step follows at once, and a server that serves one connection
    // at a time (OpenVPN point-to-point over TCP) takes it only once this
    // one is gone.
    m_socket.Close();
}

// --- IKEv2 ------------------------------------------------------------------

IkeGatewayProbe::IkeGatewayProbe(int port, const QString &address, int paddedTo)
    : SocketProbe(port, address), m_natT(port == kNatTraversalPort), m_paddedTo(paddedTo)
{}

QByteArray IkeGatewayProbe::requestBytes(const QByteArray &cookie) const
{
    const QByteArray request = m_request->request(m_ends, m_natT, cookie);
    if (m_paddedTo == 0)
        return request;
    // IPv4 and UDP headers, and the non-ESP marker, are not the IKE message's.
    const int ikeBytes = m_paddedTo - 28 - (m_natT ? IkeSaInit::kNonEspMarkerBytes : 0);
    const QByteArray padded = IkePadding::padded(request, m_natT, ikeBytes);
    return padded.isEmpty() ? request : padded;
}

void IkeGatewayProbe::begin()
{
    m_arrivals.clear();
    m_collecting = true;
    openSession(QStringLiteral("udp"), false);

    // The NAT detection hashes need the addresses this datagram really
    // travels between; the system chose ours when the socket connected.
    // Over IPv6 the hashes take both 16-byte addresses (RFC 7296 2.23).
    m_ends.sourcePort = m_socket.GetXPort().toUShort();
    m_ends.destinationPort = quint16(m_port);
    if (m_address.contains(u':')) {
        m_ends.source6 = Ipv6Text::parse(m_socket.GetXAddr()).value_or(Nat64::Ipv6Bytes{});
        m_ends.destination6 = Ipv6Text::parse(m_address);
    } else {
        m_ends.source = QHostAddress(m_socket.GetXAddr()).toIPv4Address();
        m_ends.destination = QHostAddress(m_address).toIPv4Address();
    }

    m_request = std::make_unique<IkeSaInit>(IkeSaInit::DhGroup::Modp2048);
    if (!m_request->isValid()) {
        m_answer.reason = QStringLiteral("request-not-built");
        m_answer.detail = m_request->error();
        end();
        return;
    }
    m_sent = MonotonicClock::nowNs();
    m_socket.Send(requestBytes());
    armTimeout();
}

void IkeGatewayProbe::step()
{
    bool decided = false;
    for (const QByteArray &datagram : std::exchange(m_arrivals, {})) {
        if (decided)
            break;
        const IkeSaInit::Answer a = IkeSaInit::parseAnswer(datagram, m_request->spi(), m_natT);
        if (a.kind == IkeSaInit::Answer::NotOurs) {
            if (m_answer.reason.isEmpty()) {
                m_answer.reason = QStringLiteral("unexpected-answer");
                m_answer.detail = a.reason;
            }
            continue;
        }
        if (a.kind == IkeSaInit::Answer::Malformed) {
            if (m_answer.passed) {
                // The first answer already proved an IKEv2 gateway.
                m_answer.detail = QStringLiteral("the gateway ") + m_first
                                  + QStringLiteral("; the retry got a malformed answer: ") + a.reason;
                decided = true;
                break;
            }
            m_answer.reason = QStringLiteral("unexpected-answer");
            m_answer.detail = a.reason;
            m_answer.answerKind = AnswerKind::recognise(datagram.left(16), AnswerKind::Framing::Datagram);
            decided = true;
            break;
        }
        if (IkePadding::announcesFragmentation(datagram, m_natT))
            m_fragmentationAnnounced = true;
        // Any well-formed answer proves a gateway that speaks IKEv2.
        if (!m_answer.passed) {
            m_answer.passed = true;
            m_answer.answeredAfterMs = MonotonicClock::millisecondsSince(m_sent);
        }
        m_answer.reason = QStringLiteral("answered");
        const bool cookie = a.kind == IkeSaInit::Answer::Cookie;
        const bool otherGroup = a.kind == IkeSaInit::Answer::InvalidKe && IkeSaInit::isSupportedGroup(a.group)
                                && a.group != quint16(m_request->group());
        if (!m_retried && (cookie || otherGroup)) {
            // RFC 7296 2.6 and 1.3: the same request with the cookie in
            // front, or a new one with the group the gateway asked for.
            m_retried = true;
            if (cookie) {
                m_first = QStringLiteral("asked for a cookie (COOKIE)");
                m_socket.Send(requestBytes(a.cookie));
            } else {
                m_first = QStringLiteral("asked for Diffie-Hellman group %1 (INVALID_KE_PAYLOAD)").arg(a.group);
                m_request = std::make_unique<IkeSaInit>(IkeSaInit::DhGroup(a.group));
                if (!m_request->isValid()) {
                    m_answer.detail = QStringLiteral("the gateway ") + m_first;
                    m_answer.answerKind = QStringLiteral("IKEv2 notify INVALID_KE_PAYLOAD");
                    decided = true;
                    break;
                }
                m_socket.Send(requestBytes());
            }
            m_answer.detail = QStringLiteral("the gateway ") + m_first + QStringLiteral("; the retry got no answer ")
                              + within();
            m_answer.answerKind = cookie ? QStringLiteral("IKEv2 notify COOKIE")
                                         : QStringLiteral("IKEv2 notify INVALID_KE_PAYLOAD");
            disarmTimeout();
            armTimeout();
            continue;
        }
        decided = true;
        QString what;
        switch (a.kind) {
        case IkeSaInit::Answer::SaInitResponse:
            what = QStringLiteral("accepted our proposal: ") + a.chosen;
            m_answer.answerKind = QStringLiteral("IKE_SA_INIT response");
            break;
        case IkeSaInit::Answer::NoProposalChosen:
            what = QStringLiteral("speaks IKEv2 but chose none of our proposals (NO_PROPOSAL_CHOSEN)");
            m_answer.answerKind = QStringLiteral("IKEv2 notify NO_PROPOSAL_CHOSEN");
            break;
        default:
            what = QStringLiteral("answered with ") + a.reason;
            m_answer.answerKind = QStringLiteral("IKEv2 notify ") + IkeSaInit::notifyName(a.notifyType);
            break;
        }
        m_answer.detail = m_first.isEmpty()
                              ? QStringLiteral("the gateway ") + what
                              : QStringLiteral("the gateway ") + m_first + QStringLiteral(", then ") + what;
    }
    if (!decided && !m_timedOut && !canceled()) {
        if (m_answer.passed || !systemEnded())
            return; // a refused send or an ICMP error ends the wait
    }
    endReading(m_sent);
    // The packet time is the first answer's, not the retry's.
    if (m_answer.passed)
        m_result.packetTimeMs = m_answer.answeredAfterMs;
    end();
}

void IkeGatewayProbe::end()
{
    m_collecting = false;
    disarmTimeout();
    m_result.facts = IkeFacts{m_fragmentationAnnounced};
    finish(m_answer.passed,
           ProbeOutcomes::gateway(QStringLiteral("ike"), false, m_socket.trace(), m_address, m_port, m_startedNs,
                                  m_answer, QStringLiteral("nothing came back ") + within(), QString(),
                                  canceled() && !m_timedOut));
}
