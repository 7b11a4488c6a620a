// The IPv4 addresses of this computer, listed at the end of a run.
#include "CheckupEngine.h"

#include "CheckupOutputs.h"
#include "ResultStatus.h"

#include "net/TIdIPAddrMon.h"

void CheckupEngine::ListLocalAddresses()
{
    // The monitor is activated and made to check before IPAddresses() is read, so the list comes
    // from this check.
    IdIPAddrMon1->setActive(true);
    IdIPAddrMon1->ForceCheck();
    const QStringList addresses = IdIPAddrMon1->IPAddresses();
    // The line passes even with an empty list; only the outcome's detail then says that no address
    // was found.
    addLine(StatusPassed,
            QStringLiteral("Network IP-Addresses on this computer ") + addresses.join(QStringLiteral(", ")),
            PlainOutcome(QStringLiteral("addresses"), QStringLiteral("listed"),
                         addresses.isEmpty() ? QStringLiteral("no interface that is up has an IPv4 address")
                                             : QStringLiteral("%1 address(es)").arg(addresses.size())));
}
