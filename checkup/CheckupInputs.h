#pragma once

#include <QString>

#include "common/ProbeWaits.h"

// One checkup as a front end asks for it: the window from its controls, the
// command line from its options (which stand in for the window's fields).
// The servers come with the engine's settings; the sequence is the front
// end's call of RunStandardCheckup() or RunFullPortCheckup().
struct RunRequest
{
    // The fast checkup: every probe starts at once, and the whole request is
    // taken as the run starts instead of each value at its moment of use.
    bool fast = false;
    // The VPN gateway probes; the profile path is empty when no OpenVPN
    // profile is chosen.
    bool probeGateway = false;
    QString ovpnProfilePath;
    // A server certificate that ends within this many days is a notice
    // (0: never).
    int certWarnDays = ProbeWaits::kCertWarnDays;
    // The packet-size probes.
    bool checkSizes = false;
    // "use a Proxy" and the proxy fields.
    struct Proxy
    {
        bool use = false;
        QString name;
        QString port;
        QString user;
        QString password;
    };
    Proxy proxy;
    QString ntpHost;
};

// Where the engine gets the request. The person at the window may change a
// field while a run goes on: a sequential run asks at the very moment the
// window would read the control ("use a Proxy" before each proxy port, the
// proxy fields when a tunnel is asked for, the NTP host when the NTP step
// runs); the modes are taken once, as the run starts; a fast run takes the
// whole request then.
class CheckupInputs
{
public:
    virtual ~CheckupInputs() = default;

    virtual RunRequest request() const = 0;
};
