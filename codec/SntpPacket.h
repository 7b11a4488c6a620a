#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <optional>

// The SNTP packet (RFC 4330 section 4), as far as a client needs it:
//
//   byte  0      LI (2 bits) | VN (3 bits) | Mode (3 bits)
//   byte  1      Stratum
//   byte  2      Poll
//   byte  3      Precision
//   bytes 4..7   Root Delay
//   bytes 8..11  Root Dispersion
//   bytes 12..15 Reference Identifier (kiss code when stratum is 0)
//   bytes 16..23 Reference Timestamp
//   bytes 24..31 Originate Timestamp (the client's transmit time, echoed)
//   bytes 32..39 Receive Timestamp
//   bytes 40..47 Transmit Timestamp
//
// Timestamps are 32 bits of seconds since 1900-01-01 00:00 UTC and 32 bits of
// fraction, most significant byte first. Extension fields and a MAC may follow
// the 48 bytes; a client without keys ignores them.
namespace SntpPacket {

inline constexpr int kHeaderSize = 48;
inline constexpr int kOriginOffset = 24;
inline constexpr int kTransmitOffset = 40;
static_assert(kTransmitOffset + 8 == kHeaderSize, "the transmit timestamp ends the header");

// LI 0 (no warning), VN 3, Mode 3 (client).
inline constexpr quint8 kClientFirstByte = 0x1B;

// Seconds from 1900-01-01 (NTP era 0) to 1970-01-01 (Unix epoch).
inline constexpr qint64 kNtpToUnixSeconds = 2208988800LL;

// Wall-clock time as an NTP timestamp (seconds in the high 32 bits).
quint64 timestampFromUnixNanoseconds(qint64 unixNs);

// The instant an NTP timestamp stands for, in milliseconds since the Unix
// epoch. A timestamp whose top bit is clear belongs to era 1 (2036-02-07
// onwards), as RFC 4330 section 3 says clients should assume.
qint64 unixMillisecondsFromTimestamp(quint64 timestamp);

// The 48-byte client request carrying `transmit` as its Transmit Timestamp.
QByteArray buildRequest(quint64 transmit);

// What a datagram from the server's address and port means to the waiting
// client:
// - NotOurs: not a server answer to our request (short, not mode 4, or
//   another origin); anyone who can guess the server's address can send it,
//   so the client drops it and keeps waiting.
// - Unusable: an answer to our request that carries no usable time (leap 3,
//   stratum 0 kiss-o'-death or 16 and above, zero transmit); the server has
//   spoken and the wait ends.
// - Usable: `transmit` holds the server's Transmit Timestamp.
struct Verdict
{
    enum Kind { NotOurs, Unusable, Usable };
    Kind kind = NotOurs;
    quint64 transmit = 0;
    // For Unusable: the check that failed ("leap-3", "stratum-0",
    // "stratum-16-or-above", "zero-transmit"), and for stratum 0 the
    // Reference Identifier, which carries the kiss code (RFC 4330 section 8).
    const char *failedCheck = nullptr;
    quint32 referenceId = 0;
};
// A kiss code as four printable ASCII characters ("RATE", "DENY"), or empty
// when the identifier is not one.
QByteArray kissCode(quint32 referenceId);
Verdict judgeAnswer(const QByteArray &datagram, quint64 ourTransmit);

// The server's Transmit Timestamp of a valid answer to the request that
// carried `ourTransmit`, or nothing when the datagram is not a usable answer.
std::optional<quint64> checkAnswer(const QByteArray &datagram, quint64 ourTransmit);

} // namespace SntpPacket
