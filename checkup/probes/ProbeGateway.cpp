// The VPN gateway itself: does it answer OpenVPN's first packet (signed with
// the profile's key where the profile has one) and IKEv2's first exchange?
// Each probe sends one request and waits the 4000 ms answer time; IKEv2
// allows one retry when the gateway asks for a cookie or another
// Diffie-Hellman group. Nothing is kept after a line is written: no session
// is ever completed and no key leaves the process except as the HMAC or the
// encryption the protocol requires.
#include "CheckupEngine.h"

#include <QFileInfo>
#include <QHostAddress>
#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

#include "AnswerKind.h"
#include "CheckupInputs.h"
#include "CheckupOutputs.h"
#include "ResultStatus.h"
#include "ScopeGuard.h"
#include "TTimer.h"
#include "net/TPing.h"
#include "net/TWSocket.h"
#include "net/vpn/IkeSaInit.h"
#include "net/vpn/OpenVpnHardReset.h"
#include "net/vpn/OvpnProfile.h"

namespace {

constexpr int kAnswerWaitMs = 4000;
constexpr int kConnectWaitMs = 6000;
// Without a profile the gateway is asked where OpenVPN servers listen most.
constexpr int kUnsignedPorts[] = {1194, 80};
constexpr int kIkePort = 500;
constexpr int kNatTraversalPort = 4500;

QString transportName(OpenVpnHardReset::Transport transport)
{
    return transport == OpenVpnHardReset::Transport::Tcp ? QStringLiteral("TCP") : QStringLiteral("UDP");
}

bool isDottedIpv4(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host) && address.protocol() == QAbstractSocket::IPv4Protocol;
}

LineOutcome profileOutcome(const QString &path, const QString &reason, const QString &detail)
{
    LineOutcome why;
    why.kind = QStringLiteral("openvpn");
    why.reason = reason;
    why.detail = detail;
    why.target = path;
    return why;
}

} // namespace

void CheckupEngine::readGatewayInputs()
{
    GatewayProbing = m_inputs.probeGateway();
    GatewayProfilePath = GatewayProbing ? m_inputs.ovpnProfilePath() : QString();
}

bool CheckupEngine::RunGatewayProbes(const QString &vpnServer)
{
    if (!GatewayProbing)
        return true;

    // The profile first: its remote is the gateway, and a profile that
    // cannot be used still leaves the VPN server's IKEv2 ports to probe.
    std::optional<OvpnProfile> profile;
    if (!GatewayProfilePath.isEmpty()) {
        OvpnProfile read = OvpnProfile::readFile(GatewayProfilePath);
        QString reason = read.error();
        if (read.isValid()) {
            const OpenVpnHardReset reset = OpenVpnHardReset::fromProfile(read);
            reason = reset.error();
        }
        if (reason.isEmpty()) {
            profile = std::move(read);
        } else {
            addLine(StatusFailed,
                    QStringLiteral("OpenVPN profile ") + GatewayProfilePath + QStringLiteral(" cannot be used: ")
                        + reason,
                    profileOutcome(GatewayProfilePath, QStringLiteral("profile-unusable"), reason));
        }
    }

    // The gateway's address: the profile's remote, else the VPN server's
    // (looked up here when the sequence has not done it, with the same
    // fall-back to the configured address as the standard checkup).
    QString gateway = vpnServer;
    if (profile && !profile->remoteHost().isEmpty()) {
        const QString host = profile->remoteHost();
        if (isDottedIpv4(host)) {
            gateway = host;
        } else {
            WaitForLookup(host);
            if (CancelCheck())
                return false;
            ReportLookup(host);
            if (DnsState != 1)
                return !CancelCheck();
            gateway = PingCheck->ResolvedAddress();
        }
    } else if (gateway.isEmpty()) {
        WaitForLookup(m_settings.VpnServerName);
        if (CancelCheck())
            return false;
        gateway = DnsState == 1 ? PingCheck->ResolvedAddress() : m_settings.VpnServerIp;
    }

    const auto pakettime = [this] {
        return QStringLiteral(". Pakettime = ") + PacketTimeText() + QStringLiteral(" ms");
    };

    // OpenVPN: the profile's one remote port and protocol with its key, or
    // an unsigned reset to UDP 1194 and 80.
    QList<std::pair<int, OpenVpnHardReset>> resets;
    if (profile) {
        resets.append({profile->port(), OpenVpnHardReset::fromProfile(*profile)});
        QString what = transportName(resets.first().second.transport()) + QStringLiteral(" to ") + gateway
                       + QStringLiteral(" Port ") + QString::number(profile->port());
        // A client tries its remotes in turn; the probe asks the first.
        if (profile->remoteCount() > 1)
            what += QStringLiteral(" (the first of %1 remotes)").arg(profile->remoteCount());
        if (profile->keyMode() == OvpnProfile::KeyMode::None)
            what += QStringLiteral(", unsigned (the profile has no tls-auth or tls-crypt key)");
        else if (profile->keyMode() == OvpnProfile::KeyMode::TlsAuth)
            what += QStringLiteral(", signed with its tls-auth key (") + profile->digest() + u')';
        else
            what += QStringLiteral(", encrypted with its tls-crypt key");
        addLine(StatusNotice,
                QStringLiteral("OpenVPN profile ") + QFileInfo(GatewayProfilePath).fileName() + QStringLiteral(": ")
                    + what,
                profileOutcome(GatewayProfilePath, QStringLiteral("notice"),
                               QStringLiteral("read: ") + profile->readDirectives().join(QStringLiteral(", "))));
    } else if (GatewayProfilePath.isEmpty()) {
        for (const int port : kUnsignedPorts)
            resets.append({port, OpenVpnHardReset(OpenVpnHardReset::Transport::Udp)});
    }
    for (const auto &[port, reset] : resets) {
        GatewayAnswer answer;
        const bool passed = ProbeOpenVpnGateway(reset, port, gateway, answer);
        const bool signedReset = reset.wrap() != OpenVpnHardReset::Wrap::None;
        const QString silence = signedReset
                                    ? QStringLiteral("nothing came back within 4000 ms (a server with another key or "
                                                     "key-direction drops a reset silently)")
                                    : QStringLiteral(
                                        "nothing came back within 4000 ms (a server with tls-auth or tls-crypt "
                                        "drops an unsigned reset silently)");
        const QString closed = signedReset ? QStringLiteral(
                                   "closed by the far side after our signed hard reset (as an OpenVPN server "
                                   "does with a reset not signed with its key)")
                                           : QStringLiteral(
                                               "closed by the far side after our hard reset (as an OpenVPN server with "
                                               "tls-auth or tls-crypt does with an unsigned reset)");
        const LineOutcome why = GatewayOutcome(QStringLiteral("openvpn"), gateway, port, ProbeStarted, answer, silence,
                                               closed);
        const QString line = transportName(reset.transport()) + QStringLiteral(" Connection to ") + gateway
                             + QStringLiteral(" Port ") + QString::number(port)
                             + QStringLiteral(" (OpenVPN handshake)");
        addLine(passed ? StatusPassed : StatusFailed, passed ? line + pakettime() : line, why);
        if (CancelCheck())
            return false;
    }

    for (const int port : {kIkePort, kNatTraversalPort}) {
        GatewayAnswer answer;
        const bool passed = ProbeIkeGateway(port, gateway, answer);
        const LineOutcome why = GatewayOutcome(QStringLiteral("ike"), gateway, port, ProbeStarted, answer,
                                               QStringLiteral("nothing came back within 4000 ms"), QString());
        const QString what = port == kNatTraversalPort ? QStringLiteral("IKEv2 NAT-T answer from ")
                                                       : QStringLiteral("IKEv2 answer from ");
        const QString line = what + gateway + QStringLiteral(" Port ") + QString::number(port);
        addLine(passed ? StatusPassed : StatusFailed, passed ? line + pakettime() : QStringLiteral("No ") + line, why);
        if (CancelCheck())
            return false;
    }
    return true;
}

void CheckupEngine::StartGatewayProbe(const QString &proto, int port, const QString &address)
{
    ProbeStarted = StartReading();
    GatewayArrivals.clear();
    GatewayCollecting = true;
    PrepareSocket(proto, false, port, address);
}

void CheckupEngine::EndGatewayProbe()
{
    GatewayCollecting = false;
    DisarmTimeout();
    Timerout->setInterval(kAnswerWaitMs);
}

bool CheckupEngine::SystemEndedProbe() const
{
    // Something decided the probe before any byte came: the system refused
    // the send, or an ICMP error came back on the datagram socket.
    const TWSocket::Trace trace = WSocket->trace();
    return trace.decidedAtNs != 0 && trace.bytesReceived == 0;
}

bool CheckupEngine::ProbeOpenVpnGateway(const OpenVpnHardReset &reset, int port, const QString &address,
                                        GatewayAnswer &answer)
{
    const bool tcp = reset.transport() == OpenVpnHardReset::Transport::Tcp;
    const quint64 session = OpenVpnHardReset::newSessionId();
    StartGatewayProbe(tcp ? QStringLiteral("tcp") : QStringLiteral("udp"), port, address);
    const ScopeGuard stop([this] { EndGatewayProbe(); });

    if (tcp) {
        // As the checkup's own TCP probe: 6000 ms to connect, then the
        // answer time. A refused connect ends the wait at once.
        Timerout->setInterval(kConnectWaitMs);
        ArmTimeout();
        while (!Connected && ConnectError == 0 && !TimedOut && !CancelRequested)
            PumpMessages();
        if (!Connected)
            return false;
        DisarmTimeout();
        Timerout->setInterval(kAnswerWaitMs);
    }

    const qint64 sent = StartReading();
    WSocket->Send(reset.clientReset(session));
    ArmTimeout();

    QByteArray stream;
    bool decided = false;
    // Arrivals are judged before the time-out and the cancel are looked at,
    // so an answer that came in the same pass still counts.
    while (!decided) {
        for (const QByteArray &arrival : std::exchange(GatewayArrivals, {})) {
            if (decided)
                break;
            OpenVpnHardReset::Answer a;
            if (tcp) {
                // parseAnswer looks at one packet only: more is never kept.
                const qsizetype room = OpenVpnHardReset::kMaxPacketBytes + 2 - stream.size();
                stream.append(arrival.first(std::clamp<qsizetype>(room, 0, arrival.size())));
                a = reset.parseAnswer(stream, session);
                if (a.kind == OpenVpnHardReset::Answer::Incomplete)
                    continue;
            } else {
                a = reset.parseAnswer(arrival, session);
                // Another session's packet is not an answer to ours, and a
                // server that already talks to another client may first
                // acknowledge our reset (P_ACK_V1) and send its own later:
                // the wait goes on, and the packet is the reason if nothing
                // better comes.
                if (a.kind == OpenVpnHardReset::Answer::NotOurSession
                    || a.kind == OpenVpnHardReset::Answer::OtherOpcode) {
                    if (answer.reason.isEmpty()) {
                        answer.reason = QStringLiteral("unexpected-answer");
                        answer.detail = a.reason;
                        answer.answerKind = AnswerKind::recognise(arrival.left(16), AnswerKind::Framing::Datagram);
                    }
                    continue;
                }
            }
            decided = true;
            answer.detail = a.reason;
            switch (a.kind) {
            case OpenVpnHardReset::Answer::ServerReset:
                answer.passed = true;
                answer.reason = QStringLiteral("answered");
                answer.answerKind = QStringLiteral("OpenVPN server hard reset");
                break;
            case OpenVpnHardReset::Answer::WrongAuth:
                answer.reason = QStringLiteral("wrong-key");
                answer.answerKind = QStringLiteral("OpenVPN packet");
                break;
            default:
                answer.reason = QStringLiteral("unexpected-answer");
                // A stream is judged by its first bytes, not by its latest piece.
                answer.answerKind = tcp ? AnswerKind::recognise(stream.left(16), AnswerKind::Framing::Stream)
                                        : AnswerKind::recognise(arrival.left(16), AnswerKind::Framing::Datagram);
                break;
            }
        }
        if (decided || TimedOut || CancelRequested)
            break;
        if (tcp ? !Connected : SystemEndedProbe())
            break; // closed by the far side, or a refused send or an ICMP error
        PumpMessages();
    }
    EndReading(sent);
    if (answer.passed)
        answer.answeredAfterMs = double(PacketTime);
    return answer.passed;
}

bool CheckupEngine::ProbeIkeGateway(int port, const QString &address, GatewayAnswer &answer)
{
    const bool natT = port == kNatTraversalPort;
    StartGatewayProbe(QStringLiteral("udp"), port, address);
    const ScopeGuard stop([this] { EndGatewayProbe(); });

    // The NAT detection hashes need the addresses this datagram really
    // travels between; the system chose ours when the socket connected.
    IkeSaInit::Endpoints ends;
    ends.source = QHostAddress(WSocket->GetXAddr());
    ends.sourcePort = WSocket->GetXPort().toUShort();
    ends.destination = QHostAddress(address);
    ends.destinationPort = quint16(port);

    auto request = std::make_unique<IkeSaInit>(IkeSaInit::DhGroup::Modp2048);
    if (!request->isValid()) {
        answer.reason = QStringLiteral("request-not-built");
        answer.detail = request->error();
        return false;
    }
    const qint64 sent = StartReading();
    WSocket->Send(request->request(ends, natT));
    ArmTimeout();

    bool retried = false;
    bool decided = false;
    QString first; // what the first answer asked for, when we retried
    while (!decided) {
        for (const QByteArray &datagram : std::exchange(GatewayArrivals, {})) {
            if (decided)
                break;
            const IkeSaInit::Answer a = IkeSaInit::parseAnswer(datagram, request->spi(), natT);
            if (a.kind == IkeSaInit::Answer::NotOurs) {
                if (answer.reason.isEmpty()) {
                    answer.reason = QStringLiteral("unexpected-answer");
                    answer.detail = a.reason;
                }
                continue;
            }
            if (a.kind == IkeSaInit::Answer::Malformed) {
                if (answer.passed) {
                    // The first answer already proved an IKEv2 gateway.
                    answer.detail = QStringLiteral("the gateway ") + first
                                    + QStringLiteral("; the retry got a malformed answer: ") + a.reason;
                    decided = true;
                    break;
                }
                answer.reason = QStringLiteral("unexpected-answer");
                answer.detail = a.reason;
                answer.answerKind = AnswerKind::recognise(datagram.left(16), AnswerKind::Framing::Datagram);
                decided = true;
                break;
            }
            // Any well-formed answer proves a gateway that speaks IKEv2.
            if (!answer.passed) {
                answer.passed = true;
                answer.answeredAfterMs = MillisecondsSince(sent);
            }
            answer.reason = QStringLiteral("answered");
            const bool cookie = a.kind == IkeSaInit::Answer::Cookie;
            const bool otherGroup = a.kind == IkeSaInit::Answer::InvalidKe && IkeSaInit::isSupportedGroup(a.group)
                                    && a.group != quint16(request->group());
            if (!retried && (cookie || otherGroup)) {
                // RFC 7296 2.6 and 1.3: the same request with the cookie in
                // front, or a new one with the group the gateway asked for.
                retried = true;
                if (cookie) {
                    first = QStringLiteral("asked for a cookie (COOKIE)");
                    WSocket->Send(request->request(ends, natT, a.cookie));
                } else {
                    first = QStringLiteral("asked for Diffie-Hellman group %1 (INVALID_KE_PAYLOAD)").arg(a.group);
                    request = std::make_unique<IkeSaInit>(IkeSaInit::DhGroup(a.group));
                    if (!request->isValid()) {
                        answer.detail = QStringLiteral("the gateway ") + first;
                        answer.answerKind = QStringLiteral("IKEv2 notify INVALID_KE_PAYLOAD");
                        decided = true;
                        break;
                    }
                    WSocket->Send(request->request(ends, natT));
                }
                answer.detail = QStringLiteral("the gateway ") + first
                                + QStringLiteral("; the retry got no answer within 4000 ms");
                answer.answerKind = cookie ? QStringLiteral("IKEv2 notify COOKIE")
                                           : QStringLiteral("IKEv2 notify INVALID_KE_PAYLOAD");
                DisarmTimeout();
                ArmTimeout();
                continue;
            }
            decided = true;
            QString what;
            switch (a.kind) {
            case IkeSaInit::Answer::SaInitResponse:
                what = QStringLiteral("accepted our proposal: ") + a.chosen;
                answer.answerKind = QStringLiteral("IKE_SA_INIT response");
                break;
            case IkeSaInit::Answer::NoProposalChosen:
                what = QStringLiteral("speaks IKEv2 but chose none of our proposals (NO_PROPOSAL_CHOSEN)");
                answer.answerKind = QStringLiteral("IKEv2 notify NO_PROPOSAL_CHOSEN");
                break;
            default:
                what = QStringLiteral("answered with ") + a.reason;
                answer.answerKind = QStringLiteral("IKEv2 notify ") + IkeSaInit::notifyName(a.notifyType);
                break;
            }
            answer.detail = first.isEmpty() ? QStringLiteral("the gateway ") + what
                                            : QStringLiteral("the gateway ") + first + QStringLiteral(", then ") + what;
        }
        if (decided || TimedOut || CancelRequested)
            break;
        if (!answer.passed && SystemEndedProbe())
            break; // a refused send or an ICMP error
        PumpMessages();
    }
    EndReading(sent);
    // The packet time is the first answer's, not the retry's.
    if (answer.passed)
        PacketTime = answer.answeredAfterMs;
    return answer.passed;
}
