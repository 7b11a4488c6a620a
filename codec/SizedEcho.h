#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <optional>

// The check server's sized echo: a UDP request that names its own length,
// answered with a short acknowledgement naming the length that arrived (the
// way there) and, when asked, with an echo of exactly the named length (the
// way back). Every message starts with the same header, numbers big-endian:
//
//   0  4  magic "VCSZ"
//   4  1  version (1)
//   5  1  kind: 1 request, 2 acknowledgement, 3 echo
//   6  1  flags of a request: bit 0 echo wanted, bit 1 don't-fragment on
//         the echo; zero in answers; unknown bits are ignored
//   7  1  header length in bytes (16 in version 1): a later version appends
//         its fields here and an older reader skips them
//   8  4  token: chosen by the client, copied into both answers
//  12  4  size: a request's echo length (its own length unless it asks for
//         a shorter echo); an acknowledgement's length received; an
//         echo's own length
//  16  …  padding up to the request's length (any bytes; answers: zeros)
//
// Lengths are UDP payload bytes. All answers to one request together are
// never longer than the request, so the server amplifies nothing: the
// 16-byte acknowledgement and the echo both when they fit side by side;
// an echo that fits only alone (a request asking for its own length) is
// sent without the acknowledgement. An echo carries the request's token, so
// it proves the way there as well as the way back. A client that needs the
// two ways apart asks for an echo 16 bytes shorter than its request.
namespace SizedEcho {

inline constexpr QByteArrayView kMagic("VCSZ");
inline constexpr quint8 kVersion = 1;
inline constexpr int kHeaderSize = 16;
// The longest request the server reads: a jumbo frame's UDP payload (9000
// bytes of IP packet less 28 bytes of IPv4 and UDP headers). Longer ones are
// dropped unanswered.
inline constexpr int kMaxDatagram = 9000 - 28;
// IPv4 (20) and UDP (8) headers: a payload's length on the wire.
inline constexpr int kIpUdpOverhead = 28;
// IPv6 (40) and UDP (8) headers, the same over IPv6.
inline constexpr int kIpv6UdpOverhead = 48;

enum class Kind : quint8 { Request = 1, Acknowledgement = 2, Echo = 3 };
inline constexpr quint8 kFlagEcho = 0x01;
inline constexpr quint8 kFlagDontFragment = 0x02;

struct Message
{
    Kind kind = Kind::Request;
    quint8 flags = 0;
    quint32 token = 0;
    quint32 size = 0;
};

// A request of `size` bytes (at least kHeaderSize, at most kMaxDatagram;
// clamped into that range) naming an echo of `echoSize` bytes (0: its own
// length; else clamped to a header at least and the request's length).
QByteArray buildRequest(quint32 token, int size, bool wantEcho, bool dontFragment, int echoSize = 0);
QByteArray buildAcknowledgement(quint32 token, quint32 receivedSize);
// An echo of `size` bytes (at least kHeaderSize).
QByteArray buildEcho(quint32 token, int size);

// The header of any sized-echo message, or nothing when the bytes are not
// one: too short for a header, another magic, version 0, an unknown kind, or
// a header length below 16 or beyond the datagram.
std::optional<Message> parse(QByteArrayView datagram);

// What the server answers to one datagram: nothing when it is not a request;
// else an echo length when the request wants one and names a length that is
// at least a header and not more than arrived (0 otherwise), and an
// acknowledgement naming the length that arrived unless it would not fit
// beside that echo within the request's length.
struct Reply
{
    bool isRequest = false;
    bool acknowledge = false;
    quint32 token = 0;
    quint32 receivedSize = 0;
    int echoSize = 0;
    bool dontFragment = false;
};
Reply replyTo(QByteArrayView datagram);

// Whether `datagram` looks like a sized-echo message at all (its magic), so
// the server does not look for "PING?" lines in it.
bool hasMagic(QByteArrayView datagram);

} // namespace SizedEcho
