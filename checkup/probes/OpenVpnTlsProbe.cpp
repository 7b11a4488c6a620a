#include "checkup/probes/OpenVpnTlsProbe.h"

#include <QHostAddress>

#include "components/ovpn/OpenVpnTlsSession.h"

OpenVpnTlsProbe::OpenVpnTlsProbe(const OvpnProfile &profile, int port, const QString &address, int certWarnDays)
    : m_profile(profile), m_port(port), m_address(address), m_certWarnDays(certWarnDays)
{}

OpenVpnTlsProbe::~OpenVpnTlsProbe() = default;

void OpenVpnTlsProbe::begin()
{
    m_result.why.kind = QStringLiteral("tls");
    m_result.why.protocol = m_profile.protocol() == OvpnProfile::Protocol::Tcp ? QStringLiteral("tcp")
                                                                               : QStringLiteral("udp");
    m_result.why.target = m_address;
    m_result.why.port = m_port;
    const QHostAddress address(m_address);
    if (address.isNull() || m_port <= 0 || m_port > 65535) {
        LineOutcome why = m_result.why;
        why.reason = Reasons::name(Reason::ProfileUnusable);
        why.detail = QStringLiteral("%1 port %2 is no address to connect to").arg(m_address).arg(m_port);
        finish(false, why);
        return;
    }
    m_session = std::make_unique<OpenVpnTlsSession>();
    // The gateway's reset probe sent packet id 1 a moment ago, mostly in the
    // same second: a server whose replay window every client shares
    // (OpenVPN point-to-point) takes a second id 1 of that second for a
    // replay and drops it.
    m_session->setFirstPacketId(2);
    m_session->start(m_profile, address, quint16(m_port));
}

void OpenVpnTlsProbe::onCancel()
{
    if (m_session && !m_session->isFinished())
        m_session->cancel();
}

void OpenVpnTlsProbe::step()
{
    if (m_session && m_session->isFinished())
        end();
}

void OpenVpnTlsProbe::end()
{
    using Failure = OpenVpnTlsSession::Failure;
    const OpenVpnTlsSession::Result &r = m_session->result();
    LineOutcome why = m_result.why;
    why.detail = r.reason;
    why.elapsedMs = double(r.elapsedMs);

    TlsFacts facts;
    facts.version = r.tlsVersion;
    facts.trustChecked = r.trustChecked;
    facts.chain = r.chain;

    switch (r.failure) {
    case Failure::None:
        why.reason = Reasons::name(r.trustChecked ? Reason::CertValid : Reason::CertUnchecked);
        break;
    case Failure::Setup:
        why.reason = Reasons::name(Reason::ProfileUnusable);
        break;
    case Failure::Reset:
        // The reset probe of the same port passed, so this one's reset is a
        // loss on the way or a server that answers one client only.
        why.reason = Reasons::name(canceled() ? Reason::Canceled : Reason::NoAnswer);
        break;
    default:
        why.reason = canceled() ? Reasons::name(Reason::Canceled) : OpenVpnTlsSession::reasonCode(r.failure);
        break;
    }
    if (const ServerCertificate *server = facts.server(); server && r.failure == Failure::None && m_certWarnDays > 0) {
        const QDateTime now = QDateTime::currentDateTimeUtc();
        facts.expiresSoon = server->notAfter.isValid()
                            && now.secsTo(server->notAfter) <= qint64(m_certWarnDays) * 86400;
    }
    if (!facts.version.isEmpty() || !facts.chain.isEmpty())
        why.tls = facts;
    m_result.packetTimeMs = r.elapsedMs;
    finish(r.failure == Failure::None, why);
}
