#pragma once

#include <QString>
#include <memory>

#include "checkup/probes/Probe.h"
#include "codec/OvpnProfile.h"

class OpenVpnTlsSession;

// The OpenVPN gateway as far as its certificate: OpenVpnTlsSession (its own
// reset exchange with the profile's key, then TLS inside the control
// channel) against `address`:`port` over the profile's protocol. It ends
// within ProbeWaits::kGatewayTlsLimitMs. The result's outcome has the kind
// "tls", a reason of the TLS step's own ("cert-valid", "tls-cut",
// "cert-expired", …) and, as far as the handshake got, the typed facts in
// why.tls; a certificate whose notAfter lies within `certWarnDays` days is
// marked there (expiresSoon).
class OpenVpnTlsProbe : public Probe
{
public:
    OpenVpnTlsProbe(const OvpnProfile &profile, int port, const QString &address, int certWarnDays);
    ~OpenVpnTlsProbe() override;

protected:
    void begin() override;
    void step() override;
    void onCancel() override;

private:
    void end();

    const OvpnProfile m_profile;
    const int m_port;
    const QString m_address;
    const int m_certWarnDays;
    std::unique_ptr<OpenVpnTlsSession> m_session;
};
