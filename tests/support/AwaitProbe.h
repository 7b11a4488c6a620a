#pragma once

#include "checkup/probes/Probe.h"
#include "components/MessagePump.h"

// A test's sequential wait: pumps events until the probe has ended, as the
// engine's runner does for a checkup run one step after another.
inline void awaitProbe(Probe &probe)
{
    while (!probe.poll())
        MessagePump::pumpMessages();
}
