// Name lookup of the server and the one ICMP echo.
#include "TForm_Main.h"

#include "net/TPing.h"

void TForm_Main::WaitForLookup(const QString &name)
{
    DnsState = -1;
    PingCheck->DnsLookup(name);
    // A dotted address has ended before DnsLookup returns: no pumping then.
    while (DnsState == -1 && !CancelRequested)
        PumpMessages();
}

void TForm_Main::PingCheckDnsLookupDone(TPing *, quint16 error)
{
    if (error != 0) {
        DnsState = 0;
        DnsError = error;
    } else {
        DnsState = 1;
    }
}

void TForm_Main::PingCheckEchoRequest(TPing *, TPing *)
{
    AddResult(StatusInProgress, QStringLiteral("Trying to Ping ") + PingCheck->Address);
}

void TForm_Main::PingCheckEchoReply(TPing *, TPing *, int status)
{
    if (status != 0)
        AddResult(StatusPassed, QStringLiteral("Server is reachable (") + PingCheck->Address + u')');
    else
        AddResult(StatusFailed, QStringLiteral("Server is NOT reachable (") + PingCheck->Address + u')');
}
