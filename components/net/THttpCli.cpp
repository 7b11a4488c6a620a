// Stub: replaced by the real HTTP client.
#include "THttpCli.h"
struct THttpCli::Private {};
THttpCli::THttpCli(QObject *parent) : QObject(parent), d(new Private) {}
THttpCli::~THttpCli() { delete d; }
bool THttpCli::Head() { return false; }
void THttpCli::Abort() {}
int THttpCli::StatusCode() const { return 0; }
QString THttpCli::ReasonPhrase() const { return {}; }
bool THttpCli::requestRunning() const { return false; }
