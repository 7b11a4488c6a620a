#pragma once

#include <memory>

#include "checkup/probes/ProbeOutcomes.h"
#include "checkup/probes/SocketProbe.h"
#include "codec/IkeSaInit.h"
#include "codec/OpenVpnHardReset.h"
#include "common/PortalPorts.h"

// Does the VPN gateway answer OpenVPN's first packet (signed with the
// profile's key where the profile has one)? One request, then
// ProbeWaits::kAnswerMs for the answer; over TCP after up to
// ProbeWaits::kGatewayConnectMs to connect. result().why carries what the
// bytes showed; answer() is the probe's own judgement of them.
class OpenVpnGatewayProbe : public SocketProbe
{
public:
    OpenVpnGatewayProbe(const OpenVpnHardReset &reset, int port, const QString &address);
    const OpenVpnHardReset &reset() const { return m_reset; }
    const ProbeOutcomes::GatewayAnswer &answer() const { return m_answer; }

protected:
    void begin() override;
    void step() override;

private:
    void sendReset();
    void end();

    const OpenVpnHardReset m_reset;
    const bool m_tcp;
    const quint64 m_session;
    ProbeOutcomes::GatewayAnswer m_answer;
    QByteArray m_stream;
    bool m_answering = false;
    qint64 m_sent = 0;
};

// Does the gateway answer IKEv2's IKE_SA_INIT on UDP 500 or 4500 (with the
// non-ESP marker)? One retry when it asks for a cookie or another
// Diffie-Hellman group, each with a fresh ProbeWaits::kAnswerMs.
//
// With `paddedTo` (IP packet bytes, headers included) the request also
// announces IKEv2 fragmentation and is padded with a Vendor ID payload to
// that size, so it leaves this computer as IP fragments: the packet-size
// probe of the gateway. kAnnounceOnly announces without the size, to learn
// what a gateway that got no fragments would have said.
class IkeGatewayProbe : public SocketProbe
{
public:
    IkeGatewayProbe(int port, const QString &address, int paddedTo = 0);
    const ProbeOutcomes::GatewayAnswer &answer() const { return m_answer; }
    static constexpr int kNatTraversalPort = PortalPorts::kIkeNatTraversal;
    static constexpr int kAnnounceOnly = -1;

protected:
    void begin() override;
    void step() override;

private:
    void end();
    QByteArray requestBytes(const QByteArray &cookie = QByteArray()) const;

    const bool m_natT;
    const int m_paddedTo;
    // An answer announced IKEV2_FRAGMENTATION_SUPPORTED (RFC 7383 2.3):
    // the gateway can split IKE messages itself (IkeFacts).
    bool m_fragmentationAnnounced = false;
    IkeSaInit::Endpoints m_ends;
    std::unique_ptr<IkeSaInit> m_request;
    ProbeOutcomes::GatewayAnswer m_answer;
    bool m_retried = false;
    QString m_first; // what the first answer asked for, when we retried
    qint64 m_sent = 0;
};
