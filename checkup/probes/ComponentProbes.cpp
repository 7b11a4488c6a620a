#include "checkup/probes/ComponentProbes.h"

#include <QSocketNotifier>
#include <QTimer>
#include <exception>

#include "checkup/probes/ProbeOutcomes.h"
#include "codec/SecretWipe.h"
#include "common/ProbeWaits.h"
#include "components/MonotonicClock.h"
#include "components/TTimer.h"
#include "components/net/DualStackLookup.h"
#include "components/net/Ipv4Address.h"
#include "components/net/Ipv4Lookup.h"
#include "components/net/RouteCheck.h"
#include "components/net/THttpCli.h"
#include "components/net/TIdSNTP.h"
#include "components/net/TPing.h"
#include "components/net/TPing6.h"
#include "components/net/WsaError.h"

namespace {

// The deadline of a wait that no socket event ends: one event when it
// passes, so the waiting pass comes.
std::unique_ptr<QTimer> deadlineAfter(int milliseconds)
{
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [] {});
    timer->start(qMax(0, milliseconds));
    return timer;
}

std::unique_ptr<QSocketNotifier> readableNotifier(qintptr descriptor)
{
    if (descriptor < 0)
        return {};
    auto notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
    // The pass after the event reads the socket; the notifier only wakes it.
    QObject::connect(notifier.get(), &QSocketNotifier::activated, [] {});
    return notifier;
}

} // namespace

// --- name lookup ------------------------------------------------------------

LookupProbe::LookupProbe(const QString &name) : m_name(name), m_ping(std::make_unique<TPing>(ProbeWaits::kPingMs)) {}

LookupProbe::~LookupProbe() = default;

void LookupProbe::begin()
{
    m_ping->OnDnsLookupDone = [this](TPing *, quint16 error) {
        m_done = true;
        m_error = error;
    };
    // A dotted address has ended before DnsLookup returns. Throws when the
    // lookup cannot be started.
    m_ping->DnsLookup(m_name);
}

void LookupProbe::step()
{
    if (canceled())
        return end();
    if (!m_done)
        return;
    // A "try again" before the resolver's own time-out is a failure answer
    // or a name server that is not there: the system's call cannot say
    // which, so the name server is asked once more, directly.
    if (!m_question && m_error == WsaError::TryAgain && !m_ping->lookupTrace().resolverTimedOut) {
        const QString server = ResolverQuestion::systemNameServer();
        if (!server.isEmpty()) {
            m_question = std::make_unique<ResolverQuestion>();
            m_question->start(server, m_name, ProbeWaits::kResolverQuestionMs);
            // Nothing else may wake the loop while the question waits.
            m_questionReadable = readableNotifier(m_question->descriptor());
            m_questionDeadline = deadlineAfter(ProbeWaits::kResolverQuestionMs);
        }
    }
    if (m_question) {
        if (m_question->step() == ResolverQuestion::Ending::Pending)
            return;
        m_questionReadable.reset();
        m_questionDeadline.reset();
    }
    // Both families, as the VPN client asks, where the name exists: the
    // IPv4 answer above stays the line's own.
    if (!m_bothAsked && (m_error == 0 || m_error == WsaError::NoData)) {
        m_bothAsked = true;
        m_bothFamilies = std::make_unique<DualStackLookup>();
        m_bothRunning = m_bothFamilies->start(m_name, [this](const DualStackAnswer &answer) {
            m_bothRunning = false;
            for (const quint32 address : answer.ipv4)
                m_ipv4Addresses << netio::Ipv4Address::format(address);
            for (const Nat64::Ipv6Bytes &address : answer.ipv6)
                m_found.ipv6Addresses << Ipv6Text::format(address);
            m_found.ipv6First = answer.ipv6First();
        });
        m_bothDeadline = deadlineAfter(ProbeWaits::kBothFamiliesLookupMs);
    }
    // Past its bound the IPv4 answer stands alone, as if no AAAA came.
    if (m_bothRunning && m_bothDeadline && !m_bothDeadline->isActive()) {
        m_bothFamilies->cancel();
        m_bothRunning = false;
    }
    if (m_bothRunning)
        return;
    m_bothDeadline.reset();
    end();
}

void LookupProbe::end()
{
    m_found.address = m_done && m_error == 0 ? m_ping->ResolvedAddress() : QString();
    m_found.errorCode = m_error;
    LineOutcome why = ProbeOutcomes::lookup(m_ping->lookupTrace(), m_name, m_ping->ResolvedAddress(), m_question.get());
    // A lookup of both families cut off at its bound leaves the IPv4
    // answer alone.
    if (m_ipv4Addresses.isEmpty() && !m_found.address.isEmpty())
        m_ipv4Addresses << m_found.address;
    why.addresses = m_ipv4Addresses + m_found.ipv6Addresses;
    if (!m_found.ipv6Addresses.isEmpty())
        why.detail += QStringLiteral("; IPv6 ") + m_found.ipv6Addresses.join(QStringLiteral(", "));
    m_result.facts = m_found;
    finish(m_done && m_error == 0, why);
}

// --- ping -------------------------------------------------------------------

PingProbe::PingProbe(const QString &address) : m_address(address), m_ping(std::make_unique<TPing>(ProbeWaits::kPingMs))
{
    m_ping->Size = 56;
    m_ping->TTL = 64;
    m_ping->Flags = 0;
}

PingProbe::~PingProbe() = default;

void PingProbe::begin()
{
    // No address: nothing to send to, and no lookup of an empty name.
    if (m_address.isEmpty()) {
        m_lookupFailed = true;
        return;
    }
    if (const auto ipv6 = m_address.contains(u':') ? Ipv6Text::parse(m_address) : std::nullopt) {
        m_ping6 = std::make_unique<TPing6>(m_ping->Timeout);
        m_ping6->Size = m_ping->Size;
        m_ping6->HopLimit = m_ping->TTL;
        markSent();
        m_waiting = m_ping6->StartEcho(*ipv6);
        if (m_waiting)
            watch();
        return;
    }
    if (const auto dotted = netio::Ipv4Address::parseDotted(m_address)) {
        send(*dotted);
        return;
    }
    // A name is looked up first; one that does not resolve sends nothing.
    m_lookup = std::make_unique<Ipv4Lookup>();
    m_looking = m_lookup->start(m_address, [this](int rc, quint32 address) {
        m_looking = false;
        if (rc != 0) {
            m_lookupFailed = true;
            return;
        }
        send(address);
    });
    m_lookupFailed = !m_looking;
}

void PingProbe::send(quint32 target)
{
    markSent();
    m_waiting = m_ping->StartEcho(target);
    if (m_waiting)
        watch();
}

void PingProbe::watch()
{
    m_readable = readableNotifier(m_ping6 ? m_ping6->EchoDescriptor() : m_ping->EchoDescriptor());
    m_deadline = deadlineAfter(m_ping6 ? m_ping6->EchoMillisecondsLeft() : m_ping->EchoMillisecondsLeft());
}

void PingProbe::onCancel()
{
    // A lookup still under way is given up when the probe is abandoned;
    // the echo itself waits its time.
    if (abandoned() && m_lookup && m_looking) {
        m_lookup->cancel();
        m_looking = false;
        m_lookupFailed = true;
    }
}

void PingProbe::step()
{
    if (m_looking)
        return;
    if (m_waiting) {
        if (!(m_ping6 ? m_ping6->StepEcho() : m_ping->StepEcho())) {
            // Woken by something else: the deadline stands.
            if (!m_deadline || !m_deadline->isActive())
                m_deadline = deadlineAfter(m_ping6 ? m_ping6->EchoMillisecondsLeft() : m_ping->EchoMillisecondsLeft());
            return;
        }
        m_waiting = false;
        m_readable.reset();
        m_deadline.reset();
    }
    const TPing::EchoTrace trace = m_ping6 ? m_ping6->echoTrace() : m_ping->echoTrace();
    m_result.packetTimeMs = trace.elapsedMs < 0 ? 0 : trace.elapsedMs;
    LineOutcome why = ProbeOutcomes::ping(trace, m_address);
    if (m_ping6)
        why.family = QStringLiteral("ipv6");
    finish(sent() && trace.outcome == TPing::EchoTrace::Reply, why);
}

// --- NTP --------------------------------------------------------------------

NtpProbe::NtpProbe(const QString &host) : m_host(host), m_sntp(std::make_unique<TIdSNTP>(ProbeWaits::kNtpMs))
{
    m_sntp->Host = host;
    m_sntp->Port = 123;
}

NtpProbe::~NtpProbe() = default;

int NtpProbe::port() const
{
    return m_sntp->Port;
}

void NtpProbe::begin()
{
    m_lookupStartNs = MonotonicClock::nowNs();
    // An empty name is no name: the lookup fails as the system's would.
    if (m_host.isEmpty()) {
        m_sntp->NoteLookupFailure(WsaError::HostNotFound, 0);
        m_raised = true;
        return;
    }
    if (const auto dotted = netio::Ipv4Address::parseDotted(m_host)) {
        query(*dotted);
        return;
    }
    m_lookup = std::make_unique<Ipv4Lookup>();
    m_looking = m_lookup->start(m_host, [this](int rc, quint32 address) {
        m_looking = false;
        if (rc != 0) {
            m_sntp->NoteLookupFailure(netio::Ipv4Address::wsaErrorOf(rc),
                                      MonotonicClock::millisecondsSince(m_lookupStartNs));
            m_raised = true;
            return;
        }
        query(address);
    });
    if (!m_looking) {
        m_sntp->NoteLookupFailure(WsaError::Enobufs, 0);
        m_raised = true;
    }
}

void NtpProbe::query(quint32 address)
{
    if (netio::RouteCheck::ipv6Only(address)) {
        queryOverIpv6(address);
        return;
    }
    send([this, address] { return m_sntp->StartQuery(address); });
}

void NtpProbe::send(const std::function<bool()> &startQuery)
{
    try {
        m_waiting = startQuery();
    } catch (const std::exception &) {
        m_raised = true;
        m_waiting = false;
    }
    if (m_waiting) {
        m_readable = readableNotifier(m_sntp->Descriptor());
        m_deadline = deadlineAfter(m_sntp->MillisecondsLeft());
    }
}

// The host's own IPv6 address first (a DNS64 gives the synthesized one);
// an address without one is reached at its twin in the NAT64 prefix; with
// no NAT64 either, the IPv4 query fails as it must.
void NtpProbe::queryOverIpv6(quint32 address)
{
    const auto throughNat64 = [this, address] {
        lookUp6(QString::fromLatin1(Nat64::kDiscoveryName), [this, address](const DualStackAnswer &answer) {
            const std::optional<Nat64::Prefix> prefix = Nat64::networkPrefix(answer.ipv6);
            const std::optional<Nat64::Ipv6Bytes> twin = prefix ? Nat64::synthesize(*prefix, address) : std::nullopt;
            if (twin)
                send([this, to = *twin] { return m_sntp->StartQuery6(to); });
            else
                send([this, address] { return m_sntp->StartQuery(address); });
        });
    };
    if (netio::Ipv4Address::parseDotted(m_host)) {
        throughNat64();
        return;
    }
    lookUp6(m_host, [this, throughNat64](const DualStackAnswer &answer) {
        if (answer.ipv6.isEmpty())
            throughNat64();
        else
            send([this, to = answer.ipv6.first()] { return m_sntp->StartQuery6(to); });
    });
}

// A lookup of both families; past its bound it counts as one that gave no
// IPv6 address.
void NtpProbe::lookUp6(const QString &name, const std::function<void(const DualStackAnswer &)> &then)
{
    m_lookup6 = std::make_unique<DualStackLookup>();
    m_lookup6Deadline = deadlineAfter(ProbeWaits::kBothFamiliesLookupMs);
    m_then6 = then;
    m_looking6 = m_lookup6->start(name, [this](const DualStackAnswer &answer) { endLookup6(answer); });
    if (!m_looking6)
        endLookup6(DualStackAnswer{});
}

void NtpProbe::endLookup6(const DualStackAnswer &answer)
{
    m_looking6 = false;
    m_lookup6Deadline.reset();
    if (const auto then = std::exchange(m_then6, nullptr))
        then(answer);
}

void NtpProbe::step()
{
    if (m_looking) {
        if (!abandoned())
            return;
        m_lookup->cancel();
        m_looking = false;
    }
    // A lookup past its bound counts as one without IPv6; what it leads to
    // (the next lookup, or the query) starts here: look again.
    while (m_looking6) {
        if (m_lookup6Deadline && m_lookup6Deadline->isActive())
            return;
        m_lookup6->cancel();
        endLookup6(DualStackAnswer{});
    }
    if (m_waiting) {
        bool ended = true;
        try {
            ended = m_sntp->StepQuery();
        } catch (const std::exception &) {
            m_raised = true;
        }
        if (!ended) {
            if (!m_deadline || !m_deadline->isActive())
                m_deadline = deadlineAfter(m_sntp->MillisecondsLeft());
            return;
        }
        m_waiting = false;
    }
    end();
}

void NtpProbe::end()
{
    m_readable.reset();
    m_deadline.reset();
    const TIdSNTP::Trace trace = m_sntp->trace();
    const NtpFacts found{m_raised ? QDateTime() : m_sntp->QueryTime(), m_raised};
    m_result.facts = found;
    m_result.packetTimeMs = trace.elapsedMs < 0 ? 0 : trace.elapsedMs;
    m_sntp->Disconnect();
    finish(found.time.isValid(), ProbeOutcomes::ntp(trace, m_host, m_sntp->Port));
}

// --- proxy tunnel -----------------------------------------------------------

ProxyTunnelProbe::ProxyTunnelProbe(int port, const QString &address, const Proxy &proxy, bool programEnding)
    : m_port(port),
      m_address(address),
      m_client(std::make_unique<THttpCli>(ProbeWaits::kHttpIdleSeconds)),
      m_timer(std::make_unique<TTimer>())
{
    m_client->Agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    m_client->RequestVer = QStringLiteral("1.0");
    m_client->LocalAddr = QStringLiteral("0.0.0.0");
    m_client->URL = QStringLiteral("https://") + address + u':' + QString::number(port);
    m_client->ProxyUsername = proxy.user;
    m_client->ProxyPassword = proxy.password;
    m_client->Proxy = proxy.name;
    m_client->ProxyPort = proxy.port;
    m_client->OnlyProxyConnect = true;
    if (programEnding)
        m_client->EndRequests();
    m_timer->setInterval(ProbeWaits::kAnswerMs);
    m_timer->OnTimer = [this] {
        m_timer->setEnabled(false);
        m_client->Abort();
        m_timedOut = true;
    };
}

ProxyTunnelProbe::~ProxyTunnelProbe()
{
    SecretWipe::wipe(m_client->ProxyPassword);
}

void ProxyTunnelProbe::endRequests()
{
    m_client->EndRequests();
}

void ProxyTunnelProbe::begin()
{
    m_timedOut = false;
    m_timer->setEnabled(true);
    bool running = false;
    try {
        running = m_client->StartHead();
    } catch (...) {
        running = false;
    }
    m_running = running;
}

void ProxyTunnelProbe::onCancel()
{
    // "Cancel Checkup" aborts the request in flight.
    m_client->Abort();
}

void ProxyTunnelProbe::step()
{
    if (m_running) {
        bool ended = true;
        try {
            ended = m_client->StepHead();
        } catch (...) {
            ended = true;
        }
        if (!ended)
            return;
        m_running = false;
    }
    end(m_client->HeadResult());
}

void ProxyTunnelProbe::end(bool completed)
{
    m_timer->setEnabled(false);
    // The password is needed only for this request.
    SecretWipe::wipe(m_client->ProxyPassword);
    if (completed)
        m_result.packetTimeMs = static_cast<long double>(MonotonicClock::nowNs() - m_startedNs) / 1e6L;
    const int status = m_client->StatusCode();
    const bool passed = completed && (status == 200 || status == 0);
    m_result.facts = TunnelFacts{status, m_client->ReasonPhrase()};
    finish(passed, ProbeOutcomes::proxy(*m_client, m_address, m_port, passed, m_startedNs, m_timedOut));
}
