// The head of a proxy's answer to CONNECT and the 407 body skipped between
// authentication rounds. Input: one steering byte (chunk sizes), then the
// bytes the proxy sends. The same bytes are fed whole and in random pieces:
// TCP may cut them anywhere, so both readings must agree.
#include "codec/HttpResponseReader.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

using proxyhttp::BodyFraming;
using proxyhttp::HttpBodyDrain;
using proxyhttp::HttpResponseReader;

namespace {

bool isControl(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
}

template <typename Feed>
void feedInPieces(QByteArrayView bytes, fuzzing::Lcg &rng, Feed feed)
{
    while (!bytes.isEmpty()) {
        // Mostly small pieces (1..16 bytes), now and then a large one.
        const unsigned r = rng.next();
        qsizetype n = (r & 7) == 0 ? qsizetype(r % 4096) + 1 : qsizetype(r % 16) + 1;
        n = qMin(n, bytes.size());
        feed(bytes.first(n));
        bytes = bytes.sliced(n);
    }
}

void checkHead(const HttpResponseReader &r)
{
    VCFZ_CHECK(r.finished() || r.error().isEmpty());
    VCFZ_CHECK(r.interimAnswers() >= 0 && r.interimAnswers() <= proxyhttp::kMaxInterimAnswers);
    // An interim answer is never taken for the final one.
    if (r.state() == HttpResponseReader::State::Complete)
        VCFZ_CHECK(r.statusCode() >= 200 || r.statusCode() == 101);
    if (r.failed()) {
        VCFZ_CHECK(!r.error().isEmpty());
        return;
    }
    if (r.state() == HttpResponseReader::State::StatusLine)
        return;
    VCFZ_CHECK(r.statusCode() >= 100 && r.statusCode() <= 999);
    VCFZ_CHECK(r.versionMajor() >= 0 && r.versionMajor() <= 9);
    VCFZ_CHECK(r.reasonPhrase().size() <= proxyhttp::kMaxStatusLineBytes);
    for (char c : r.reasonPhrase())
        VCFZ_CHECK(!isControl(c));
    qsizetype total = 0;
    for (const proxyhttp::HttpHeader &h : r.headers()) {
        VCFZ_CHECK(!h.name.isEmpty());
        VCFZ_CHECK(!h.name.contains(':'));
        // Nothing that could end or split a line survives into a value.
        VCFZ_CHECK(!h.value.contains('\n') && !h.value.contains('\r') && !h.value.contains('\0'));
        total += h.name.size() + h.value.size();
    }
    VCFZ_CHECK(total <= proxyhttp::kMaxHeaderBytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer steer(data, size);
    const unsigned seed = steer.byte();
    const QByteArrayView bytes(reinterpret_cast<const char *>(steer.data()), qsizetype(steer.size()));

    const HttpResponseReader whole = proxyhttp::readResponseHead(bytes);
    checkHead(whole);

    HttpResponseReader pieces;
    fuzzing::Lcg rng(seed);
    feedInPieces(bytes, rng, [&pieces](QByteArrayView b) { pieces.feed(b); });
    checkHead(pieces);

    VCFZ_CHECK(whole.state() == pieces.state());
    VCFZ_CHECK(whole.error() == pieces.error());
    if (whole.state() != HttpResponseReader::State::Complete) {
        VCFZ_CHECK(whole.midLine() == pieces.midLine() || whole.failed());
        return 0;
    }
    VCFZ_CHECK(whole.statusCode() == pieces.statusCode());
    VCFZ_CHECK(whole.reasonPhrase() == pieces.reasonPhrase());
    VCFZ_CHECK(whole.headers().size() == pieces.headers().size());
    for (qsizetype i = 0; i < whole.headers().size(); ++i) {
        VCFZ_CHECK(whole.headers()[i].name == pieces.headers()[i].name);
        VCFZ_CHECK(whole.headers()[i].value == pieces.headers()[i].value);
    }
    VCFZ_CHECK(whole.leftover() == pieces.leftover());
    VCFZ_CHECK(whole.leftover().size() <= bytes.size());
    VCFZ_CHECK(bytes.endsWith(QByteArrayView(whole.leftover())));
    (void)whole.hasToken("Proxy-Connection", "close");
    (void)whole.values("Proxy-Authenticate");

    // What follows the head is the body the client skips.
    const proxyhttp::BodyLength length = proxyhttp::bodyLengthOf(whole);
    VCFZ_CHECK(length.length >= 0);
    if (length.framing == BodyFraming::Length)
        VCFZ_CHECK(length.length > 0);
    const QByteArray body = whole.leftover();

    HttpBodyDrain drainWhole(length);
    drainWhole.feed(body);
    HttpBodyDrain drainPieces(length);
    feedInPieces(body, rng, [&drainPieces](QByteArrayView b) { drainPieces.feed(b); });
    VCFZ_CHECK(drainWhole.state() == drainPieces.state());
    if (drainWhole.state() == HttpBodyDrain::State::Done) {
        VCFZ_CHECK(drainWhole.leftover() == drainPieces.leftover());
        VCFZ_CHECK(body.endsWith(drainWhole.leftover()));
    }
    return 0;
}
