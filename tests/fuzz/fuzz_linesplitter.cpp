// TWSocket's line mode: whatever an echo peer sends, cut at the delimiter.
// Input: delimiter length (0..4) and bytes, hold limit, then a script of
// operations: feed n bytes, take up to n bytes, change the delimiter or the
// hold limit, clear. Every byte fed must end up taken, pending, dropped or
// cleared: none is invented, none is lost without being counted.
#include "codec/LineSplitter.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer in(data, size);
    QByteArray delimiter;
    for (unsigned n = in.byte() % 5; n > 0; --n)
        delimiter.append(char(in.byte()));
    const qsizetype holdLimit = qsizetype(in.byte()) * 4 - 16; // -16..1004: zero and negatives mean the cap

    netio::LineSplitter splitter(delimiter, holdLimit);
    qint64 fed = 0;
    qint64 taken = 0;
    qint64 cleared = 0;
    qint64 droppedBefore = 0;

    while (in.size() > 0) {
        const unsigned op = in.byte();
        const unsigned n = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const qsizetype count = qMin<qsizetype>(qsizetype(n) + 1, qsizetype(in.size()));
            splitter.feed(QByteArrayView(reinterpret_cast<const char *>(in.data()), count));
            for (qsizetype i = 0; i < count; ++i)
                in.byte();
            fed += count;
            break;
        }
        case 4:
        case 5: {
            const qsizetype limit = qsizetype(n) - 8; // zero and negatives included
            const bool had = splitter.hasLine();
            const QByteArray piece = splitter.take(limit);
            VCFZ_CHECK(piece.size() <= qMax<qsizetype>(limit, 0));
            if (had && limit > 0)
                VCFZ_CHECK(!piece.isEmpty());
            if (!had)
                VCFZ_CHECK(piece.isEmpty());
            taken += piece.size();
            break;
        }
        case 6:
            if (n & 1) {
                splitter.setHoldLimit(qsizetype(n) * 64 - 4096);
            } else {
                delimiter = QByteArray(int(n % 4), char(in.byte()));
                splitter.setLineEnd(delimiter);
            }
            break;
        case 7:
            if (n < 16) {
                cleared += splitter.pendingBytes();
                droppedBefore = splitter.droppedBytes();
                splitter.clear();
                VCFZ_CHECK(splitter.pendingBytes() == 0 && !splitter.hasLine());
                VCFZ_CHECK(splitter.droppedBytes() == droppedBefore);
            }
            break;
        }
        VCFZ_CHECK(splitter.heldBytes() >= 0 && splitter.heldBytes() <= splitter.pendingBytes());
        VCFZ_CHECK(splitter.heldBytes() <= netio::LineSplitter::kHoldCap);
        VCFZ_CHECK(fed == taken + splitter.pendingBytes() + splitter.droppedBytes() + cleared);
    }
    // Everything ready can be taken out, and then nothing is ready.
    while (splitter.hasLine()) {
        const QByteArray piece = splitter.take(1 << 20);
        VCFZ_CHECK(!piece.isEmpty());
        taken += piece.size();
    }
    VCFZ_CHECK(fed == taken + splitter.pendingBytes() + splitter.droppedBytes() + cleared);
    VCFZ_CHECK(splitter.pendingBytes() == splitter.heldBytes() || splitter.heldBytes() == 0);
    return 0;
}
