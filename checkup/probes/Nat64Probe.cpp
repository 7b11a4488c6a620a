/*
 * Looks up the discovery name and reports the NAT64 prefix its IPv6 answers carry. begin() starts
 * the lookup, whose callback stores the prefix and clears m_looking; step() waits on that flag or
 * a cancel, then finishes the probe.
 */
#include "checkup/probes/Nat64Probe.h"

#include "checkup/probes/ProbeOutcomes.h"
#include "codec/Nat64Prefix.h"
#include "components/MonotonicClock.h"
#include "components/net/DualStackLookup.h"

Nat64Probe::Nat64Probe() = default;

// Defined here, where DualStackLookup is a complete type, as the unique_ptr needs to delete it.
Nat64Probe::~Nat64Probe() = default;

void Nat64Probe::begin()
{
    m_lookup = std::make_unique<DualStackLookup>();
    // A start that returns false leaves nothing to wait for: the next step() finishes without a
    // prefix.
    m_looking = m_lookup->start(QString::fromLatin1(Nat64::kDiscoveryName), [this](const DualStackAnswer &answer) {
        m_looking = false;
        if (const std::optional<Nat64::Prefix> prefix = Nat64::networkPrefix(answer.ipv6))
            m_prefix = Nat64::formatPrefix(*prefix);
    });
}

void Nat64Probe::step()
{
    if (m_looking && !canceled())
        return;
    // Still looking at this point means canceled.
    if (m_looking)
        m_lookup->cancel();
    m_looking = false;
    m_result.facts = Nat64Facts{m_prefix};
    LineOutcome why = ProbeOutcomes::plain(QStringLiteral("notice"), QStringLiteral("notice"),
                                           m_prefix.isEmpty() ? QStringLiteral("no NAT64 prefix in ipv4only.arpa")
                                                              : QStringLiteral("NAT64 prefix %1 from the AAAA records "
                                                                               "of ipv4only.arpa (RFC 7050)")
                                                                    .arg(m_prefix));
    why.elapsedMs = MonotonicClock::millisecondsSince(m_startedNs);
    finish(!m_prefix.isEmpty(), why);
}
