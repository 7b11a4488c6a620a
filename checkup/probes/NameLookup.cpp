// Name lookup of the server and the one ICMP echo.
#include "CheckupEngine.h"

#include "CheckupOutputs.h"
#include "ResultStatus.h"

#include "net/TPing.h"

void CheckupEngine::WaitForLookup(const QString &name)
{
    // Set before DnsLookup, since the handler may run inside that call: a later -1 would wipe its
    // result and keep the loop pumping until a cancel. After a cancel DnsState can still be -1,
    // neither found nor failed.
    DnsState = -1;
    PingCheck->DnsLookup(name);
    // A dotted address has ended before DnsLookup returns: no pumping then.
    while (DnsState == -1 && !CancelRequested)
        PumpMessages();
}

void CheckupEngine::PingCheckDnsLookupDone(TPing *, quint16 error)
{
    // Either value ends the wait in WaitForLookup. DnsError is written on failure only.
    if (error != 0) {
        DnsState = 0;
        DnsError = error;
    } else {
        DnsState = 1;
    }
}

void CheckupEngine::PingCheckEchoRequest(TPing *, TPing *)
{
    addLine(StatusInProgress, QStringLiteral("Trying to Ping ") + PingCheck->Address,
            PlainOutcome(QStringLiteral("ping"), QStringLiteral("in-progress"), QStringLiteral("echo request sent")));
}

void CheckupEngine::PingCheckEchoReply(TPing *, TPing *, int status)
{
    // Here nonzero means success, the reverse of the lookup's error.
    if (status != 0)
        addLine(StatusPassed, QStringLiteral("Server is reachable (") + PingCheck->Address + u')', PingOutcome());
    else
        addLine(StatusFailed, QStringLiteral("Server is NOT reachable (") + PingCheck->Address + u')', PingOutcome());
}
