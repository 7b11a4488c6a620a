#pragma once

#include <memory>
#include <utility>

#include "checkup/probes/Probe.h"
#include "tests/support/AwaitProbe.h"

// Runs one probe at a time as a sequential checkup does (pumping until it
// ends) and keeps it, so a test can cancel it from a timer and look at its
// result afterwards.
class ProbeDriver
{
public:
    template <class P, class... Args>
    bool run(Args &&...args)
    {
        m_probe = std::make_unique<P>(std::forward<Args>(args)...);
        awaitProbe(*m_probe);
        return m_probe->result().passed;
    }
    // "Cancel Checkup" while the probe runs.
    void cancel()
    {
        if (m_probe)
            m_probe->cancel();
    }
    const ProbeResult &last() const { return m_probe->result(); }
    double packetTime() const { return double(m_probe->result().packetTimeMs); }
    template <class P>
    P &probe()
    {
        return static_cast<P &>(*m_probe);
    }

private:
    std::unique_ptr<Probe> m_probe;
};
