#pragma once

#include <QByteArray>
#include <QString>

// What the first bytes of an unexpected answer look like, so a technician
// learns who answered on a port: a web server or captive portal, a TLS
// service, an SSH server, another OpenVPN, a line of text. Pure: bytes in,
// a name out; looks at no more than the bytes given.
namespace AnswerKind {

enum class Framing {
    Stream,   // a TCP stream: OpenVPN packets carry a 2-byte length first
    Datagram, // a UDP datagram: the OpenVPN opcode comes first
};

// "HTTP status line", "TLS alert", "TLS handshake", "SSH banner",
// "OpenVPN packet with opcode N", "text line", "text without line end";
// empty when the bytes show none of these.
QString recognise(const QByteArray &firstBytes, Framing framing);

} // namespace AnswerKind
