// Stub: replaced by the real ping component.
#include "TPing.h"
struct TPing::Private {};
TPing::TPing(QObject *parent) : QObject(parent), d(new Private) {}
TPing::~TPing() { delete d; }
void TPing::DnsLookup(const QString &) {}
int TPing::Ping() { return 0; }
