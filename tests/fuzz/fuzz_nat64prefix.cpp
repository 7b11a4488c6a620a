// The AAAA records of ipv4only.arpa come from whatever DNS server the
// network hands out: the prefix discovery reads them as untrusted bytes.
#include "codec/Nat64Prefix.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so a read past the records is a read past the heap block.
    const QByteArray records(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<QList<Nat64::Prefix>> prefixes = Nat64::prefixesFromRecordData(records);
    if (!prefixes) {
        VCFZ_CHECK(records.size() % 16 != 0 || records.size() / 16 > Nat64::kMaxAnswers);
        return 0;
    }
    VCFZ_CHECK(prefixes->size() <= records.size() / 16);
    for (const Nat64::Prefix &prefix : *prefixes) {
        VCFZ_CHECK(Nat64::isValidLength(prefix.length));
        // A found prefix synthesizes a well-known address back, and its text
        // reads back as the same prefix.
        const auto synthesized = Nat64::synthesize(prefix, Nat64::kWellKnownIpv4);
        VCFZ_CHECK(synthesized);
        VCFZ_CHECK(Nat64::extract(prefix, *synthesized) == Nat64::kWellKnownIpv4);
        VCFZ_CHECK(Nat64::parsePrefix(Nat64::formatPrefix(prefix)) == prefix);
    }
    // The address text reader on the same bytes: what it takes it writes back
    // in a form it takes again, unchanged.
    const auto parsed = Ipv6Text::parse(QString::fromLatin1(records.left(64)));
    if (parsed)
        VCFZ_CHECK(Ipv6Text::parse(Ipv6Text::format(*parsed)) == parsed);
    return 0;
}
