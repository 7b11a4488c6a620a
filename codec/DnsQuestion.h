#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

// A DNS question for a name's A record (RFC 1035 4.1), and the header of
// the answer to it: enough to tell a name server that answered with a
// failure (SERVFAIL, REFUSED) from one that did not answer at all, which the
// system's resolver call reports alike.
namespace DnsQuestion {

// The query with this id, recursion desired; empty when the name cannot be
// written as DNS labels (empty, a label over 63 bytes, over 253 in all, not
// plain ASCII).
QByteArray query(quint16 id, const QString &name);

struct Answer
{
    int rcode = 0;   // RFC 1035 4.1.1 (0 NOERROR, 2 SERVFAIL, 3 NXDOMAIN, 5 REFUSED)
    int answers = 0; // ANCOUNT
    bool truncated = false;
};

// The header of a datagram that answers `id`; nothing for anything else
// (too short, not a response, another id).
std::optional<Answer> answer(QByteArrayView datagram, quint16 id);

// "SERVFAIL", "REFUSED", ...; "RCODE n" for the rest.
QString rcodeName(int rcode);

} // namespace DnsQuestion
