// The check server's sized-echo requests: any datagram that starts with the
// magic reaches this parser from the internet.
#include "codec/SizedEcho.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so a read past the datagram is a read past the heap block.
    const QByteArray datagram(reinterpret_cast<const char *>(data), qsizetype(size));

    const std::optional<SizedEcho::Message> message = SizedEcho::parse(datagram);
    if (message)
        VCFZ_CHECK(datagram.size() >= SizedEcho::kHeaderSize);

    // What the server would send: never more bytes than arrived.
    const SizedEcho::Reply reply = SizedEcho::replyTo(datagram);
    if (!reply.isRequest) {
        VCFZ_CHECK(reply.echoSize == 0);
        return 0;
    }
    VCFZ_CHECK(message && message->kind == SizedEcho::Kind::Request);
    VCFZ_CHECK(reply.receivedSize == quint32(datagram.size()));
    const QByteArray acknowledgement = SizedEcho::buildAcknowledgement(reply.token, reply.receivedSize);
    VCFZ_CHECK(acknowledgement.size() <= datagram.size());
    if (reply.echoSize > 0) {
        const QByteArray echo = SizedEcho::buildEcho(reply.token, reply.echoSize);
        VCFZ_CHECK(echo.size() == reply.echoSize);
        VCFZ_CHECK(echo.size() <= datagram.size());
        const auto echoed = SizedEcho::parse(echo);
        VCFZ_CHECK(echoed && echoed->kind == SizedEcho::Kind::Echo && echoed->token == reply.token);
    }
    // Answers are never taken for requests: no loop between two servers.
    VCFZ_CHECK(!SizedEcho::replyTo(acknowledgement).isRequest);
    return 0;
}
