#pragma once

#include <QString>

#include "common/LineOutcome.h"
#include "components/net/ResolverQuestion.h"
#include "components/net/TIdSNTP.h"
#include "components/net/TPing.h"
#include "components/net/TWSocket.h"

class THttpCli;

// Why each probe ended as it did, from what its components saw: the
// system's error numbers, the ICMP messages, the bytes that came back.
namespace ProbeOutcomes {

enum class Expecting { OpenVpnReset, EchoLine };

// What a gateway probe judged from the bytes, as far as it could; an empty
// reason leaves the line's reason to what the socket saw (a refused send,
// an ICMP error, silence).
struct GatewayAnswer
{
    bool passed = false;
    QString reason;
    QString detail;
    QString answerKind;
    double answeredAfterMs = -1; // the first answer that proves reachability
};

// `canceled`: the user's cancel ended the wait (not the time-out).
LineOutcome tcp(const TWSocket::Trace &trace, const QString &target, int port, bool passed, qint64 startNs,
                Expecting expected, bool canceled);
LineOutcome udp(const TWSocket::Trace &trace, const QString &target, int port, bool passed, qint64 startNs,
                bool canceled);
LineOutcome gateway(const QString &kind, bool tcp, const TWSocket::Trace &trace, const QString &target, int port,
                    qint64 startNs, const GatewayAnswer &answer, const QString &silence, const QString &closed,
                    bool canceled);
// `asked`: the name server asked directly after a "try again" that came
// before the resolver's time-out; null when none was asked.
LineOutcome lookup(const TPing::LookupTrace &trace, const QString &name, const QString &resolvedAddress,
                   const ResolverQuestion *asked = nullptr);
LineOutcome ping(const TPing::EchoTrace &trace, const QString &address);
LineOutcome ntp(const TIdSNTP::Trace &trace, const QString &host, int port);
LineOutcome proxy(const THttpCli &client, const QString &target, int port, bool passed, qint64 startNs, bool timedOut);
LineOutcome plain(const QString &kind, const QString &reason, const QString &detail = {});
// "Checkup was canceled by the User".
LineOutcome canceled();

} // namespace ProbeOutcomes
