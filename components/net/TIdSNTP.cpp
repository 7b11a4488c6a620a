// Stub: replaced by the real SNTP client.
#include "TIdSNTP.h"
TIdSNTP::TIdSNTP() = default;
TIdSNTP::~TIdSNTP() = default;
QDateTime TIdSNTP::DateTime() { return {}; }
void TIdSNTP::Disconnect() {}
bool TIdSNTP::Active() const { return false; }
