// The packet-size lines, when the run asked for them: the largest packet
// each way on the check server's size ports (don't-fragment set), and
// whether IP fragments pass each way on its fragment ports. They follow the
// checkup's own lines and change none of its verdicts. Where the run has an
// IPv6 path to the check server, the same lines over IPv6 follow IPv4's.
#include "checkup/CheckupEngine.h"

#include "checkup/CheckupOutputs.h"
#include "checkup/probes/GatewayProbes.h"
#include "checkup/probes/PathSizeProbes.h"
#include "common/PortalPorts.h"
#include "common/ResultStatus.h"

namespace {

// Ethernet's 1500: a VPN sends full-size packets unless told otherwise.
constexpr int kFullSize = 1500;

QString sizeText(int size)
{
    return size > 0 ? QString::number(size) + QStringLiteral(" bytes") : QStringLiteral("nothing");
}

} // namespace

void CheckupEngine::WriteSizeLines(const QList<ProbeResult> &sizes, const QList<ProbeResult> &fragments,
                                   const QString &shown, const QString &family)
{
    const QList<int> sizePorts = PortalPorts::ports(PortalPorts::Use::PathSize);
    const QList<int> fragmentPorts = PortalPorts::ports(PortalPorts::Use::Fragments);
    const auto marked = [&family](LineOutcome why) {
        why.family = family;
        return why;
    };
    bool fragmentsDropped = false;
    for (const ProbeResult &probe : std::as_const(fragments))
        fragmentsDropped = fragmentsDropped || probe.why.is(Reason::FragmentsDropped);

    int smallestFull = kFullSize;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const ProbeResult &probe = sizes.at(i);
        const LineOutcome why = marked(probe.why);
        const QString where = shown + QStringLiteral(" Port ") + QString::number(sizePorts[i]);
        if (probe.why.sizeThere == 0) {
            addLine(ResultStatus::Failed, QStringLiteral("No answer to sized UDP packets from ") + where, why);
            smallestFull = 0;
            continue;
        }
        smallestFull = std::min({smallestFull, probe.why.sizeThere, probe.why.sizeBack});
        const QString line = QStringLiteral("Largest UDP packet to ") + where + QStringLiteral(": ")
                             + sizeText(probe.why.sizeThere) + QStringLiteral(" there, ") + sizeText(probe.why.sizeBack)
                             + QStringLiteral(" back");
        ResultStatus status = ResultStatus::Passed;
        if (!probe.passed)
            // Packets that vanish without a word stall the VPN unless their
            // fragments get through; a router that says so lets it adapt.
            status = probe.why.is(Reason::TooBigDropped) && fragmentsDropped ? ResultStatus::Failed
                                                                             : ResultStatus::Notice;
        addLine(status, line, why);
    }
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const ProbeResult &probe = fragments.at(i);
        const LineOutcome why = marked(probe.why);
        const QString where = shown + QStringLiteral(" Port ") + QString::number(fragmentPorts[i]);
        const QString size = QString::number(FragmentProbe::kFragmentSize);
        if (probe.passed) {
            addLine(ResultStatus::Passed,
                    QStringLiteral("UDP fragments (") + size + QStringLiteral(" bytes) to ") + where
                        + QStringLiteral(" pass there and back"),
                    why);
        } else if (probe.why.is(Reason::FragmentsDropped)) {
            const QString way = probe.why.sizeThere > 0 ? QStringLiteral("back") : QStringLiteral("there");
            // Full-size packets carry a VPN that sends no fragments; else it stalls.
            addLine(smallestFull >= kFullSize ? ResultStatus::Notice : ResultStatus::Failed,
                    QStringLiteral("UDP fragments (") + size + QStringLiteral(" bytes) to ") + where
                        + QStringLiteral(" are dropped on the way ") + way,
                    why);
        } else {
            addLine(ResultStatus::Failed, QStringLiteral("No answer to UDP fragments from ") + where, why);
        }
    }
}

bool CheckupEngine::RunSizeProbes(const IkeFindings &ike)
{
    if (!m_sizeProbing)
        return true;
    const QString target = m_settings.CheckServerIp;
    // The IPv6 twins only where the run's IPv6 address is the check
    // server's: the standard checkup's is the VPN server's.
    const bool checkServers = m_second.twinOf == target && m_second.name == m_settings.CheckServerName;
    const QString target6 = twinsPlanned() && checkServers ? m_second.ipv6 : QString();
    const QList<int> sizePorts = PortalPorts::ports(PortalPorts::Use::PathSize);
    const QList<int> fragmentPorts = PortalPorts::ports(PortalPorts::Use::Fragments);
    const auto sizeStep = [](int port, const QString &address) {
        return ProbeStep{ProbeStep::Kind::PathSize, address, port,
                         [port, address] { return std::make_unique<PathSizeProbe>(port, address); }};
    };
    const auto fragmentStep = [](int port, const QString &address) {
        return ProbeStep{ProbeStep::Kind::Fragments, address, port,
                         [port, address] { return std::make_unique<FragmentProbe>(port, address); }};
    };
    QStringList addresses{target};
    if (!target6.isEmpty())
        addresses.append(target6);
    // With the gateway probes: the gateway's IKE_SA_INIT once more, padded
    // so that it leaves as IP fragments, and beside it the small request
    // announcing fragmentation: what a gateway that gets no fragments would
    // say about splitting IKE itself.
    const QString gateway = ike.gateway;
    const auto fragmentedIkeStep = [&gateway](int port) {
        return ProbeStep{ProbeStep::Kind::IkeFragmented, gateway, port, [port, gateway] {
                             return std::make_unique<IkeGatewayProbe>(port, gateway, FragmentProbe::kFragmentSize);
                         }};
    };
    const auto announcingStep = [&gateway](int port) {
        return ProbeStep{ProbeStep::Kind::IkeAnnouncing, gateway, port, [port, gateway] {
                             return std::make_unique<IkeGatewayProbe>(port, gateway, IkeGatewayProbe::kAnnounceOnly);
                         }};
    };
    // The probes of the different ports run at once, in every run: the
    // mode stays within ProbeWaits::kSizesSilentLimitMs when nothing answers.
    ProbePlan steps;
    for (const QString &address : std::as_const(addresses)) {
        for (const int port : sizePorts)
            steps.append(sizeStep(port, address));
        for (const int port : fragmentPorts)
            steps.append(fragmentStep(port, address));
    }
    if (!gateway.isEmpty()) {
        for (const int port : fragmentPorts)
            steps << fragmentedIkeStep(port) << announcingStep(port);
    }
    m_runner.startNow(steps);

    // Each family's results, IPv4's first.
    struct FamilyResults
    {
        QList<ProbeResult> sizes;
        QList<ProbeResult> fragments;
    };
    QList<FamilyResults> families;
    for (const QString &address : std::as_const(addresses)) {
        FamilyResults &results = families.emplace_back();
        for (const int port : sizePorts) {
            results.sizes.append(m_runner.await(sizeStep(port, address)));
            if (CancelCheck())
                return false;
        }
        for (const int port : fragmentPorts) {
            results.fragments.append(m_runner.await(fragmentStep(port, address)));
            if (CancelCheck())
                return false;
        }
    }
    struct LargeIke
    {
        ProbeResult result;
        bool announced = false;
    };
    QList<LargeIke> largeIke;
    if (!gateway.isEmpty()) {
        for (const int port : fragmentPorts) {
            const ProbeResult small = m_runner.await(announcingStep(port));
            const ProbeResult large = m_runner.await(fragmentedIkeStep(port));
            largeIke.append(
                {large, large.as<IkeFacts>().fragmentationAnnounced || small.as<IkeFacts>().fragmentationAnnounced});
            if (CancelCheck())
                return false;
        }
    }
    for (qsizetype family = 0; family < families.size(); ++family)
        WriteSizeLines(families[family].sizes, families[family].fragments, family == 0 ? target : twinTarget(),
                       family == 0 ? QString() : QStringLiteral("ipv6"));
    for (qsizetype i = 0; i < largeIke.size(); ++i) {
        const int port = fragmentPorts[i];
        LineOutcome why = largeIke[i].result.why;
        const QString line = QStringLiteral("IKEv2 answer from ") + gateway + QStringLiteral(" Port ")
                             + QString::number(port) + QStringLiteral(" to a ")
                             + QString::number(FragmentProbe::kFragmentSize)
                             + QStringLiteral("-byte request (IP fragments)");
        if (largeIke[i].result.passed) {
            why.detail += largeIke[i].announced ? QStringLiteral("; it announces IKEv2 fragmentation (RFC 7383): "
                                                                 "it can split IKE "
                                                                 "messages itself, so IP fragments matter less")
                                                : QStringLiteral("; it does not announce IKEv2 fragmentation "
                                                                 "(RFC 7383): IKE_AUTH "
                                                                 "relies on IP fragments, which pass here");
            addLine(ResultStatus::Passed,
                    line + QStringLiteral(". Pakettime = ") + largeIke[i].result.packetTimeText()
                        + QStringLiteral(" ms"),
                    why);
        } else if (ike.answered.value(port)) {
            // It answered the small request of the gateway step: what is
            // lost is the fragments.
            why.reason = Reasons::name(Reason::FragmentsDropped);
            why.detail = QStringLiteral("the gateway answered the small IKE_SA_INIT "
                                        "but not this one in IP "
                                        "fragments; ")
                         + why.detail;
            // A gateway that splits IKE messages itself needs no IP
            // fragments, once the client does the same.
            if (largeIke[i].announced)
                why.detail += QStringLiteral("; it announces IKEv2 fragmentation (RFC 7383): with the client's "
                                             "fragmentation on as well, IKE_AUTH needs no IP fragments");
            addLine(largeIke[i].announced ? ResultStatus::Notice : ResultStatus::Failed, QStringLiteral("No ") + line,
                    why);
        } else {
            addLine(ResultStatus::Failed, QStringLiteral("No ") + line, why);
        }
    }
    return true;
}
