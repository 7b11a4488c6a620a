// The IPv4 addresses of this computer, listed at the end of a run.
#include "CheckupEngine.h"

#include "CheckupOutputs.h"
#include "ResultStatus.h"

#include "net/TIdIPAddrMon.h"

void CheckupEngine::ListLocalAddresses()
{
    IdIPAddrMon1->setActive(true);
    IdIPAddrMon1->ForceCheck();
    addLine(StatusPassed, QStringLiteral("Network IP-Addresses on this computer ")
                                          + IdIPAddrMon1->IPAddresses().join(QStringLiteral(", ")));
}
