// The packet-size lines, when the run asked for them: the largest packet
// each way on the check server's size ports (don't-fragment set), and
// whether IP fragments pass each way on its fragment ports. They follow the
// checkup's own lines and change none of its verdicts.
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

bool CheckupEngine::RunSizeProbes(const IkeFindings &ike)
{
    if (!m_sizeProbing)
        return true;
    const QString target = m_settings.CheckServerIp;
    const QList<int> sizePorts = PortalPorts::ports(PortalPorts::Use::PathSize);
    const QList<int> fragmentPorts = PortalPorts::ports(PortalPorts::Use::Fragments);
    const auto sizeStep = [&target](int port) {
        return ProbeStep{ProbeStep::Kind::PathSize, target, port,
                         [port, target] { return std::make_unique<PathSizeProbe>(port, target); }};
    };
    const auto fragmentStep = [&target](int port) {
        return ProbeStep{ProbeStep::Kind::Fragments, target, port,
                         [port, target] { return std::make_unique<FragmentProbe>(port, target); }};
    };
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
    for (const int port : sizePorts)
        steps.append(sizeStep(port));
    for (const int port : fragmentPorts)
        steps.append(fragmentStep(port));
    if (!gateway.isEmpty()) {
        for (const int port : fragmentPorts)
            steps << fragmentedIkeStep(port) << announcingStep(port);
    }
    m_runner.startNow(steps);

    QList<ProbeResult> sizes;
    for (const int port : sizePorts) {
        sizes.append(m_runner.await(sizeStep(port)));
        if (CancelCheck())
            return false;
    }
    QList<ProbeResult> fragments;
    for (const int port : fragmentPorts) {
        fragments.append(m_runner.await(fragmentStep(port)));
        if (CancelCheck())
            return false;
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
    bool fragmentsDropped = false;
    for (const ProbeResult &probe : std::as_const(fragments))
        fragmentsDropped = fragmentsDropped || probe.why.is(Reason::FragmentsDropped);

    int smallestFull = kFullSize;
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        const ProbeResult &probe = sizes.at(i);
        const int port = sizePorts[i];
        const QString where = target + QStringLiteral(" Port ") + QString::number(port);
        if (probe.why.sizeThere == 0) {
            addLine(ResultStatus::Failed, QStringLiteral("No answer to sized UDP packets from ") + where, probe.why);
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
        addLine(status, line, probe.why);
    }
    for (qsizetype i = 0; i < fragments.size(); ++i) {
        const ProbeResult &probe = fragments.at(i);
        const QString where = target + QStringLiteral(" Port ") + QString::number(fragmentPorts[i]);
        const QString size = QString::number(FragmentProbe::kFragmentSize);
        if (probe.passed) {
            addLine(ResultStatus::Passed,
                    QStringLiteral("UDP fragments (") + size + QStringLiteral(" bytes) to ") + where
                        + QStringLiteral(" pass there and back"),
                    probe.why);
        } else if (probe.why.is(Reason::FragmentsDropped)) {
            const QString way = probe.why.sizeThere > 0 ? QStringLiteral("back") : QStringLiteral("there");
            // Full-size packets carry a VPN that sends no fragments; else it stalls.
            addLine(smallestFull >= kFullSize ? ResultStatus::Notice : ResultStatus::Failed,
                    QStringLiteral("UDP fragments (") + size + QStringLiteral(" bytes) to ") + where
                        + QStringLiteral(" are dropped on the way ") + way,
                    probe.why);
        } else {
            addLine(ResultStatus::Failed, QStringLiteral("No answer to UDP fragments from ") + where, probe.why);
        }
    }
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
