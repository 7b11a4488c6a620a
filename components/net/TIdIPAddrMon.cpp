// Stub: replaced by the real address monitor.
#include "TIdIPAddrMon.h"
void TIdIPAddrMon::setActive(bool active) { m_active = active; }
void TIdIPAddrMon::ForceCheck() {}
