/*
 * Converts between IPv4 addresses and the IPv6 addresses that embed them, and works out a
 * network's prefix from DNS answers. synthesize and extract both take the byte positions from
 * embeddingPositions, so what one writes the other reads back. prefixesFromRecordData cuts raw
 * record bytes into addresses for prefixesFromAnswers, which tries the allowed lengths through
 * positionsOf and settles doubtful ones with answered; networkPrefix takes its first result. The
 * Ipv6Text half reads and prints addresses for parsePrefix and formatPrefix. No state is kept
 * between calls, and refused input comes back as nullopt.
 */
#include "codec/Nat64Prefix.h"

#include <QStringList>

namespace Nat64 {

namespace {

// Multiples of 8 throughout, so length / 8 is exact and the code can work on whole bytes. A length
// off a byte boundary would break prefixOf.
constexpr int kAllowedLengths[] = {32, 40, 48, 56, 64, 96};
// Bits 64..71 of an IPv4-embedded address are the "u" octet (RFC 6052 2.2),
// kept zero for compatibility with RFC 4291's interface identifiers.
constexpr int kUOctet = 8;

// The byte positions of the IPv4 address's four bytes after a prefix.
std::array<int, 4> embeddingPositions(int length)
{
    std::array<int, 4> positions{};
    // Length 40 starts at byte 5 and gives 5, 6, 7, 9, stepping over byte 8. Length 64 starts on
    // byte 8 itself and gives 9 to 12.
    int at = length / 8;
    for (int &position : positions) {
        if (at == kUOctet)
            ++at;
        position = at++;
    }
    return positions;
}

// The first `length` bits of `address`, the rest cleared.
Prefix prefixOf(const Ipv6Bytes &address, int length)
{
    // The bytes start at zero, so two addresses of the same network give equal prefixes and
    // operator== can compare them whole.
    Prefix prefix;
    prefix.length = length;
    for (int i = 0; i < length / 8; ++i)
        prefix.bytes[size_t(i)] = address[size_t(i)];
    return prefix;
}

// The lengths at which `ipv4` is embedded in `address`.
QList<int> positionsOf(const Ipv6Bytes &address, quint32 ipv4)
{
    QList<int> lengths;
    for (const int length : kAllowedLengths) {
        // The prefix is cut from the address itself, so it matches by construction; the "u" octet
        // and the embedded value decide. A nullopt from extract compares unequal to any address.
        if (extract(prefixOf(address, length), address) == ipv4)
            lengths.append(length);
    }
    return lengths;
}

bool answered(const QList<Ipv6Bytes> &answers, const Prefix &prefix, quint32 ipv4)
{
    for (const Ipv6Bytes &answer : answers) {
        if (extract(prefix, answer) == ipv4)
            return true;
    }
    return false;
}

} // namespace

Prefix wellKnownPrefix()
{
    Prefix prefix;
    prefix.bytes[0] = 0x00;
    prefix.bytes[1] = 0x64;
    prefix.bytes[2] = 0xff;
    prefix.bytes[3] = 0x9b;
    prefix.length = 96;
    return prefix;
}

bool isWellKnown(const Prefix &prefix)
{
    // The length takes part in the comparison, so the same bytes with another length are not the
    // well-known prefix.
    return prefix == wellKnownPrefix();
}

bool isValidLength(int length)
{
    for (const int allowed : kAllowedLengths) {
        if (allowed == length)
            return true;
    }
    return false;
}

std::optional<Prefix> parsePrefix(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return std::nullopt;
    bool ok = false;
    const QString lengthText = text.mid(slash + 1);
    const int length = lengthText.toInt(&ok);
    // The two-character limit refuses "096" and "+96", which toInt would both read as 96.
    if (!ok || lengthText.size() > 2 || !isValidLength(length))
        return std::nullopt;
    const std::optional<Ipv6Bytes> address = Ipv6Text::parse(text.left(slash));
    if (!address)
        return std::nullopt;
    const Prefix prefix = prefixOf(*address, length);
    // "64:ff9b::1/96" fails here: its last byte is 1, but the masked copy has 0.
    if (prefix.bytes != *address)
        return std::nullopt; // host bits set: not a prefix
    return prefix;
}

QString formatPrefix(const Prefix &prefix)
{
    return Ipv6Text::format(prefix.bytes) + QLatin1Char('/') + QString::number(prefix.length);
}

std::optional<Ipv6Bytes> synthesize(const Prefix &prefix, quint32 ipv4)
{
    if (!isValidLength(prefix.length))
        return std::nullopt;
    // Masking again keeps stray bits past the length in the caller's prefix out of the address,
    // and leaves the suffix zero.
    Ipv6Bytes address = prefixOf(prefix.bytes, prefix.length).bytes;
    const std::array<int, 4> positions = embeddingPositions(prefix.length);
    for (int i = 0; i < 4; ++i)
        address[size_t(positions[size_t(i)])] = quint8(ipv4 >> (24 - 8 * i));
    return address;
}

std::optional<quint32> extract(const Prefix &prefix, const Ipv6Bytes &address)
{
    if (!isValidLength(prefix.length) || prefixOf(address, prefix.length) != prefixOf(prefix.bytes, prefix.length))
        return std::nullopt;
    // With a /96, byte 8 belongs to the prefix and has been compared already. For the shorter
    // lengths it lies outside the prefix and needs its own test.
    if (prefix.length < 64 + 8 && address[kUOctet] != 0)
        return std::nullopt;
    quint32 ipv4 = 0;
    for (const int position : embeddingPositions(prefix.length))
        ipv4 = ipv4 << 8 | address[size_t(position)];
    return ipv4;
}

QList<Prefix> prefixesFromAnswers(const QList<Ipv6Bytes> &answers)
{
    QList<Prefix> prefixes;
    // The cap comes before the loops because records are compared with one another, so the work
    // grows with the square of their number.
    const QList<Ipv6Bytes> records = answers.mid(0, kMaxAnswers);
    for (const Ipv6Bytes &answer : records) {
        // The record of 192.0.0.171 under a prefix that another record shows
        // with 192.0.0.170 adds nothing: that record gives the prefix.
        bool second = false;
        for (const int length : positionsOf(answer, kSecondWellKnownIpv4))
            second = second || answered(records, prefixOf(answer, length), kWellKnownIpv4);
        if (second)
            continue;
        quint32 found = kWellKnownIpv4;
        quint32 other = kSecondWellKnownIpv4;
        QList<int> lengths = positionsOf(answer, found);
        if (lengths.isEmpty()) {
            std::swap(found, other);
            lengths = positionsOf(answer, found);
        }
        if (lengths.size() > 1) {
            // RFC 7050 3: the other well-known address tells the position.
            QList<int> confirmed;
            for (const int length : lengths) {
                if (answered(records, prefixOf(answer, length), other))
                    confirmed.append(length);
            }
            lengths = confirmed;
        }
        if (lengths.size() != 1)
            continue;
        const Prefix prefix = prefixOf(answer, lengths.first());
        if (!prefixes.contains(prefix))
            prefixes.append(prefix);
    }
    return prefixes;
}

std::optional<QList<Prefix>> prefixesFromRecordData(const QByteArray &records)
{
    constexpr qsizetype kRecordSize = 16;
    // Empty data passes and yields an empty list. Data of 65 records is refused whole, whereas
    // prefixesFromAnswers would look at the first 64.
    if (records.size() % kRecordSize != 0 || records.size() / kRecordSize > kMaxAnswers)
        return std::nullopt;
    QList<Ipv6Bytes> answers;
    for (qsizetype at = 0; at < records.size(); at += kRecordSize) {
        Ipv6Bytes address{};
        for (qsizetype i = 0; i < kRecordSize; ++i)
            address[size_t(i)] = quint8(records.at(at + i));
        answers.append(address);
    }
    return prefixesFromAnswers(answers);
}

std::optional<Prefix> networkPrefix(const QList<Ipv6Bytes> &answers)
{
    const QList<Prefix> prefixes = prefixesFromAnswers(answers);
    return prefixes.isEmpty() ? std::nullopt : std::optional<Prefix>(prefixes.first());
}

} // namespace Nat64

namespace Ipv6Text {

namespace {

// "192.0.2.33" as the last 32 bits (RFC 4291 2.2 form 3).
bool parseTrailingIpv4(const QString &text, QList<quint16> *groups)
{
    // split keeps empty parts, so "1..2.3" still counts four and is caught by the check on the
    // part itself.
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 ipv4 = 0;
    for (const QString &part : parts) {
        bool ok = false;
        const uint value = part.toUInt(&ok, 10);
        // toUInt accepts a leading plus sign, hence the test that the first character is a digit.
        if (!ok || part.isEmpty() || part.size() > 3 || value > 255 || !part.at(0).isDigit())
            return false;
        ipv4 = ipv4 << 8 | value;
    }
    groups->append(quint16(ipv4 >> 16));
    groups->append(quint16(ipv4));
    return true;
}

// Colon-separated hexadecimal groups, the last one possibly dotted IPv4.
bool parseGroups(const QString &text, QList<quint16> *groups)
{
    // One side of "::" may be empty and then adds no groups. A wholly empty address fails later on
    // parse's group count.
    if (text.isEmpty())
        return true;
    const QStringList parts = text.split(QLatin1Char(':'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (i == parts.size() - 1 && part.contains(QLatin1Char('.')))
            return parseTrailingIpv4(part, groups);
        bool ok = false;
        const uint value = part.toUInt(&ok, 16);
        if (!ok || part.isEmpty() || part.size() > 4 || part.startsWith(QLatin1Char('+')))
            return false;
        groups->append(quint16(value));
    }
    return true;
}

} // namespace

std::optional<Nat64::Ipv6Bytes> parse(const QString &text)
{
    constexpr int kGroups = 8;
    const qsizetype gap = text.indexOf(QStringLiteral("::"));
    // Searching from gap + 1 also finds the overlapping pair in ":::".
    if (gap >= 0 && text.indexOf(QStringLiteral("::"), gap + 1) >= 0)
        return std::nullopt;
    QList<quint16> head;
    QList<quint16> tail;
    if (gap < 0) {
        if (!parseGroups(text, &head) || head.size() != kGroups)
            return std::nullopt;
    } else {
        // parseGroups would accept a dotted ending on the left side, where it is not the end of
        // the address, so dots are refused there first. A total below eight leaves at least one
        // group for "::" to stand for.
        if (text.left(gap).contains(QLatin1Char('.')) || !parseGroups(text.left(gap), &head)
            || !parseGroups(text.mid(gap + 2), &tail) || head.size() + tail.size() >= kGroups)
            return std::nullopt;
    }
    Nat64::Ipv6Bytes address{};
    const auto put = [&address](qsizetype group, quint16 value) {
        address[size_t(2 * group)] = quint8(value >> 8);
        address[size_t(2 * group + 1)] = quint8(value);
    };
    for (qsizetype i = 0; i < head.size(); ++i)
        put(i, head.at(i));
    // The tail is set against the end: in "64:ff9b::1" its one group lands at index 7, and the
    // groups between keep their zeros.
    for (qsizetype i = 0; i < tail.size(); ++i)
        put(kGroups - tail.size() + i, tail.at(i));
    return address;
}

QString format(const Nat64::Ipv6Bytes &address)
{
    quint16 groups[8];
    for (int i = 0; i < 8; ++i)
        groups[i] = quint16(address[size_t(2 * i)] << 8 | address[size_t(2 * i + 1)]);
    int bestStart = -1;
    int bestLength = 1; // a single zero group is never shortened
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && groups[j] == 0)
            ++j;
        // The strict comparison keeps the first of equal runs. For 2001:0:0:1:0:0:0:1 the run at 4
        // with length 3 replaces the one at 1 with length 2.
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    QString text;
    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            text += QStringLiteral("::");
            // The loop's own increment adds the last step past the run.
            i += bestLength - 1;
            continue;
        }
        // No colon is added right after "::", which already ends in one.
        if (!text.isEmpty() && !text.endsWith(QLatin1Char(':')))
            text += QLatin1Char(':');
        text += QString::number(groups[i], 16);
    }
    return text;
}

} // namespace Ipv6Text
