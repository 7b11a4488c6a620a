// The first bytes of an unexpected answer, as any peer may send them. Input:
// the first byte picks the framing (even: a TCP stream), the rest are the
// bytes that arrived.
#include "codec/AnswerKind.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const auto framing = (data[0] & 1) == 0 ? AnswerKind::Framing::Stream : AnswerKind::Framing::Datagram;
    // An exact-size copy, so a read past the bytes is a read past the heap block.
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const QString kind = AnswerKind::recognise(bytes, framing);
    // Nothing is recognised in nothing, and a name is a short plain phrase.
    VCFZ_CHECK(!bytes.isEmpty() || kind.isEmpty());
    VCFZ_CHECK(kind.size() < 40);
    for (const QChar c : kind)
        VCFZ_CHECK(c.unicode() >= 0x20 && c.unicode() < 0x7f);
    return 0;
}
