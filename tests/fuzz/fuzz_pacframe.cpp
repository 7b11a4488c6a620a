// The proxy auto-config helper's pipes: records as they arrive from the
// other side, in pieces of any size. The first byte steers the piece sizes;
// the rest is the stream.
#include "codec/PacFrame.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer steer(data, size);
    const unsigned piece = 1 + steer.byte() % 64;
    const QByteArray stream(reinterpret_cast<const char *>(steer.data()), qsizetype(steer.size()));
    PacFrame::Reader reader;
    qsizetype taken = 0;
    bool malformed = false;
    for (qsizetype at = 0; at < stream.size() && !malformed; at += piece) {
        reader.feed(stream.mid(at, piece));
        for (;;) {
            const PacFrame::Reader::Status status = reader.status();
            if (status == PacFrame::Reader::Status::NeedMore)
                break;
            if (status == PacFrame::Reader::Status::Malformed) {
                VCFZ_CHECK(!reader.error().isEmpty());
                malformed = true;
                break;
            }
            const PacFrame::Tag tag = reader.tag();
            const QByteArray payload = reader.take();
            // Never a record past its tag's cap, and never bytes that did not come.
            VCFZ_CHECK(payload.size() <= PacFrame::capOf(char(tag)));
            taken += PacFrame::kHeaderBytes + payload.size();
            VCFZ_CHECK(taken <= stream.size());
            // A record read back encodes to the bytes it came from.
            VCFZ_CHECK(
                stream.mid(taken - PacFrame::kHeaderBytes - payload.size(), PacFrame::kHeaderBytes + payload.size())
                == PacFrame::encode(tag, payload));
            if (tag == PacFrame::Tag::Query) {
                QString url, host;
                if (PacFrame::readQuery(payload, &url, &host)) {
                    for (const QChar c : url + host)
                        VCFZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7f);
                }
            }
        }
    }
    return 0;
}
