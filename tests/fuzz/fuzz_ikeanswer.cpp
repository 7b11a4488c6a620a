// IKEv2 answers to our IKE_SA_INIT: any datagram from the gateway's port
// 500 or 4500. Input: one byte (bit 0: expect the non-ESP marker of 4500),
// eight bytes of our initiator SPI, then the datagram.
#include "codec/IkePadding.h"
#include "codec/IkeSaInit.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QtEndian>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    const bool marker = data[0] & 1;
    const quint64 spi = qFromBigEndian<quint64>(data + 1);
    // An exact-size copy, so a read past the datagram is a read past the heap block.
    const QByteArray datagram(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));
    const IkeSaInit::Answer answer = IkeSaInit::parseAnswer(datagram, spi, marker);

    VCFZ_CHECK(!answer.reason.isEmpty());
    // The packet-size probe reads the fragmentation notify from the same
    // bytes, and pads whatever chain it is given.
    if (IkePadding::announcesFragmentation(datagram, marker))
        VCFZ_CHECK(datagram.size() >= (marker ? 4 : 0) + 28 + 8);
    const QByteArray padded = IkePadding::padded(datagram, marker, 3000);
    if (!padded.isEmpty()) {
        VCFZ_CHECK(IkePadding::announcesFragmentation(padded, marker));
        VCFZ_CHECK(padded.size() >= (marker ? 4 : 0) + IkePadding::kSmallestPadded);
    }
    const qsizetype skip = marker ? IkeSaInit::kNonEspMarkerBytes : 0;
    if (answer.kind != IkeSaInit::Answer::NotOurs && answer.kind != IkeSaInit::Answer::Malformed) {
        // Every answer that counts is a whole IKEv2 IKE_SA_INIT response to us.
        VCFZ_CHECK(datagram.size() >= skip + IkeSaInit::kHeaderBytes);
        VCFZ_CHECK(datagram.size() <= skip + IkeSaInit::kMaxMessageBytes);
        VCFZ_CHECK(qFromBigEndian<quint64>(datagram.constData() + skip) == spi);
        VCFZ_CHECK((quint8(datagram[skip + 17]) >> 4) == 2);
        VCFZ_CHECK(quint8(datagram[skip + 18]) == IkeSaInit::kExchangeIkeSaInit);
        VCFZ_CHECK(qFromBigEndian<quint32>(datagram.constData() + skip + 24) == quint32(datagram.size() - skip));
    }
    switch (answer.kind) {
    case IkeSaInit::Answer::SaInitResponse:
        VCFZ_CHECK(answer.responderSpi != 0);
        VCFZ_CHECK(!answer.chosen.isEmpty());
        VCFZ_CHECK(answer.group != 0);
        break;
    case IkeSaInit::Answer::NoProposalChosen:
        VCFZ_CHECK(answer.notifyType == IkeSaInit::kNoProposalChosen);
        break;
    case IkeSaInit::Answer::InvalidKe:
        VCFZ_CHECK(answer.notifyType == IkeSaInit::kInvalidKePayload);
        break;
    case IkeSaInit::Answer::Cookie:
        VCFZ_CHECK(!answer.cookie.isEmpty() && answer.cookie.size() <= IkeSaInit::kMaxCookieBytes);
        break;
    case IkeSaInit::Answer::ErrorNotify:
        VCFZ_CHECK(answer.notifyType > 0 && answer.notifyType < 16384);
        break;
    default:
        break;
    }
    return 0;
}
