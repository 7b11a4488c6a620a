/*
 * Keeps probes in a map keyed by kind, target and port, so a step planned ahead and the same step
 * awaited later meet at one entry. An entry is made on first mention, started either by the plan
 * or by the await, and polled between message pump passes until its probe finishes. Awaiting hands
 * the result over and erases the entry; dropping a step, or beginning or ending a run, abandons
 * what is still there.
 */
#include "checkup/ProbeRunner.h"

#include <utility>
#include <vector>

#include "checkup/probes/ComponentProbes.h"
#include "components/MessagePump.h"

ProbeRunner::~ProbeRunner()
{
    abandonAll();
}

void ProbeRunner::begin(Mode mode)
{
    abandonAll();
    m_mode = mode;
}

void ProbeRunner::end()
{
    abandonAll();
    m_mode = Mode::OneAfterAnother;
}

void ProbeRunner::abandonAll()
{
    for (auto &[key, pending] : m_inFlight) {
        if (pending.probe)
            pending.probe->abandon();
    }
    m_inFlight.clear();
}

ProbeRunner::Pending &ProbeRunner::pending(const ProbeStep &step)
{
    auto found = m_inFlight.find(keyOf(step));
    if (found == m_inFlight.end()) {
        // The follow-up stays empty here; only startNow() fills it in, so a step that is merely
        // awaited plans nothing further. The new probe is not started yet.
        found = m_inFlight.emplace(keyOf(step), Pending{step.make(), nullptr, nullptr}).first;
        if (auto *proxy = dynamic_cast<ProxyTunnelProbe *>(found->second.probe.get()); proxy && m_proxiesEnding)
            proxy->endRequests();
    }
    return found->second;
}

void ProbeRunner::plan(const ProbePlan &steps)
{
    if (m_mode == Mode::OneAfterAnother)
        return;
    startNow(steps);
}

void ProbeRunner::startNow(const ProbePlan &steps)
{
    for (const ProbeStep &step : steps) {
        Pending &p = pending(step);
        if (step.then && !p.probe->finished())
            p.then = step.then;
        // Planning a step twice neither restarts its probe nor retries a start that threw; the
        // stored error waits for started().
        if (p.probe->started() || p.error)
            continue;
        try {
            p.probe->start();
        } catch (...) {
            p.error = std::current_exception();
        }
    }
}

void ProbeRunner::pollInFlight()
{
    // The next steps start probes of their own, so they are planned after
    // the walk.
    std::vector<std::pair<std::function<QList<ProbeStep>(const ProbeResult &)>, ProbeResult>> due;
    for (auto &[key, pending] : m_inFlight) {
        if (!pending.probe || pending.error || !pending.probe->started())
            continue;
        pending.probe->poll();
        // Taking the follow-up out of the entry makes it fire once, though the finished probe
        // stays in the map and is polled until awaited.
        if (pending.then && pending.probe->finished())
            due.emplace_back(std::exchange(pending.then, nullptr), pending.probe->result());
    }
    for (auto &[then, result] : due)
        plan(then(result));
}

void ProbeRunner::pumpUntil(const std::function<bool()> &done)
{
    pollInFlight();
    while (!done()) {
        MessagePump::pumpMessages();
        pollInFlight();
    }
}

Probe &ProbeRunner::started(const ProbeStep &step)
{
    Pending &p = pending(step);
    // A copy of the pointer, because the erase below destroys the entry that p refers to.
    if (const std::exception_ptr error = p.error) {
        m_inFlight.erase(keyOf(step));
        std::rethrow_exception(error);
    }
    Probe &probe = *p.probe;
    if (!probe.started()) {
        try {
            probe.start();
        } catch (...) {
            m_inFlight.erase(keyOf(step));
            throw; // the run ends with it
        }
    }
    return probe;
}

ProbeResult ProbeRunner::await(const ProbeStep &step)
{
    return await(step, nullptr);
}

ProbeResult ProbeRunner::await(const ProbeStep &step, const std::function<void()> &whenSent)
{
    Probe &probe = started(step);
    if (whenSent) {
        // A probe may finish without sending, so waiting for sent() alone could pump forever.
        pumpUntil([&probe] { return probe.sent() || probe.finished(); });
        if (probe.sent())
            whenSent();
    }
    pumpUntil([&probe] { return probe.finished(); });
    // Taken before the erase, which destroys the probe. With the entry gone, awaiting the same key
    // again makes a new probe.
    ProbeResult result = probe.result();
    m_inFlight.erase(keyOf(step));
    return result;
}

void ProbeRunner::drop(const ProbeStep &step)
{
    const auto found = m_inFlight.find(keyOf(step));
    if (found == m_inFlight.end())
        return;
    if (found->second.probe)
        found->second.probe->abandon();
    m_inFlight.erase(found);
}

void ProbeRunner::cancel()
{
    for (auto &[key, pending] : m_inFlight) {
        if (!pending.probe)
            continue;
        if (m_mode == Mode::AllAtOnce)
            pending.probe->abandon();
        else
            pending.probe->cancel();
    }
}

void ProbeRunner::endProxyRequests()
{
    // Remembered so that pending() can end the requests of tunnel probes made later.
    m_proxiesEnding = true;
    for (auto &[key, pending] : m_inFlight) {
        if (auto *proxy = dynamic_cast<ProxyTunnelProbe *>(pending.probe.get()))
            proxy->endRequests();
    }
}
