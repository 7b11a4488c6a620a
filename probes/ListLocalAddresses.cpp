// The IPv4 addresses of this computer, listed at the end of a run.
#include "TForm_Main.h"

#include "net/TIdIPAddrMon.h"

void TForm_Main::ListLocalAddresses()
{
    IdIPAddrMon1->setActive(true);
    IdIPAddrMon1->ForceCheck();
    AddResult(StatusPassed,
              QStringLiteral("Network IP-Addresses on this computer ") + IdIPAddrMon1->IPAddresses().join(QStringLiteral(", ")));
}
