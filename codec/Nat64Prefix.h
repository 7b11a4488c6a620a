#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// IPv4-embedded IPv6 addresses (RFC 6052) and the discovery of a network's
// NAT64 prefix from the AAAA records of "ipv4only.arpa" (RFC 7050). Pure
// arithmetic on bytes: the lookup itself is the components' business.
namespace Nat64 {

// An IPv6 address in network byte order.
using Ipv6Bytes = std::array<quint8, 16>;

// A Pref64::/n: the first `length` bits of `bytes` count, the rest are zero.
struct Prefix
{
    Ipv6Bytes bytes{};
    int length = 0;
    bool operator==(const Prefix &) const = default;
};

// The name whose only A records are the two well-known addresses; a DNS64
// answers its AAAA question with them embedded in its prefix (RFC 7050 2.2).
inline constexpr char kDiscoveryName[] = "ipv4only.arpa";
inline constexpr quint32 kWellKnownIpv4 = 0xc00000aa;       // 192.0.0.170
inline constexpr quint32 kSecondWellKnownIpv4 = 0xc00000ab; // 192.0.0.171
// At most this many AAAA records are looked at; a real DNS64 gives one or two.
inline constexpr int kMaxAnswers = 64;

// 64:ff9b::/96 (RFC 6052 2.1).
Prefix wellKnownPrefix();
bool isWellKnown(const Prefix &prefix);
// The lengths RFC 6052 2.2 allows: 32, 40, 48, 56, 64, 96.
bool isValidLength(int length);

// A prefix from its text ("64:ff9b::/96"); nullopt for a malformed text, a
// length RFC 6052 does not allow or bits set past the length.
std::optional<Prefix> parsePrefix(const QString &text);
QString formatPrefix(const Prefix &prefix);

// RFC 6052 2.2: the IPv4 address (host byte order) in the bits after the
// prefix, skipping bits 64..71 (the "u" octet, zero); the suffix is zero.
// nullopt for a length that is not allowed.
std::optional<Ipv6Bytes> synthesize(const Prefix &prefix, quint32 ipv4);
// The reverse: the IPv4 address embedded in `address` if `address` lies in
// `prefix` and its "u" octet is zero.
std::optional<quint32> extract(const Prefix &prefix, const Ipv6Bytes &address);

// RFC 7050 3: the prefixes the AAAA records of ipv4only.arpa reveal, each
// once, in the order of the records. A record counts when 192.0.0.170 sits
// at exactly one of the allowed positions; where it sits at several, the
// position at which the same prefix carries 192.0.0.171 in another record
// decides. 192.0.0.171 alone counts the same way; its record adds nothing
// where another record shows the same prefix with 192.0.0.170. A record
// that stays ambiguous or holds neither address is passed over.
QList<Prefix> prefixesFromAnswers(const QList<Ipv6Bytes> &answers);
// The same from the records' RDATA laid end to end (16 bytes each), as a
// DNS answer carries them; nullopt when the size is not a whole number of
// records or there are more than kMaxAnswers.
std::optional<QList<Prefix>> prefixesFromRecordData(const QByteArray &records);
// The network's prefix among them: a network may give several (RFC 7050 3),
// and the first record's is the one its DNS64 synthesizes with first.
std::optional<Prefix> networkPrefix(const QList<Ipv6Bytes> &answers);

} // namespace Nat64

// IPv6 address text (RFC 4291 2.2 in, RFC 5952 out), for codecs and tests
// that must not reach for the socket layer.
namespace Ipv6Text {

std::optional<Nat64::Ipv6Bytes> parse(const QString &text);
// Lower case, leading zeros dropped, the longest run (the first of equal
// ones) of two or more zero groups as "::" (RFC 5952 4).
QString format(const Nat64::Ipv6Bytes &address);

} // namespace Ipv6Text
