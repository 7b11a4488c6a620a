#pragma once

#include <QString>

#include "common/ProbeWaits.h"

// What the person at the window may change while a run goes on. The engine
// reads each value at the very moment the window would read its control:
// "use a Proxy" before each proxy port, the proxy fields when a tunnel is
// asked for, the NTP host when the NTP step runs.
class CheckupInputs
{
public:
    virtual ~CheckupInputs() = default;

    virtual bool useProxy() const = 0;
    virtual QString proxyName() const = 0;
    virtual QString proxyPort() const = 0;
    virtual QString proxyUser() const = 0;
    virtual QString proxyPassword() const = 0;
    virtual QString ntpHost() const = 0;

    // The VPN gateway probes, an added mode: read once as a run starts.
    // The profile path is empty when no OpenVPN profile is chosen.
    virtual bool probeGateway() const { return false; }
    virtual QString ovpnProfilePath() const { return QString(); }
    // A server certificate that ends within this many days is a notice
    // (0: never); read as a run starts.
    virtual int certWarnDays() const { return ProbeWaits::kCertWarnDays; }

    // The fast checkup, an added mode read once as a run starts: every
    // probe starts at once, and the other inputs are read at that moment
    // too instead of at their moment of use.
    virtual bool fastCheckup() const { return false; }

    // The packet-size probes, an added mode read once as a run starts.
    virtual bool checkSizes() const { return false; }
};
