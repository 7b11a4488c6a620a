// Stub: replaced by the real socket.
#include "TWSocket.h"
struct TWSocket::Private {};
TWSocket::TWSocket(QObject *parent) : QObject(parent), d(new Private) {}
TWSocket::~TWSocket() { delete d; }
void TWSocket::setProto(const QString &p) { m_proto = p; }
void TWSocket::setAddr(const QString &a) { m_addr = a; }
void TWSocket::setPort(const QString &p) { m_port = p; }
void TWSocket::Close() {}
void TWSocket::Connect() {}
int TWSocket::SendLine(const QString &) { return -1; }
int TWSocket::Send(const QByteArray &) { return -1; }
int TWSocket::Receive(char *, int) { return -1; }
bool TWSocket::sessionExists() const { return false; }
