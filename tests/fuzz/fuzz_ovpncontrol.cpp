// The server's control packets after the reset exchange: the framing and
// wrapping (OpenVpnHardReset::readControl), the reliability fields
// (OpenVpnReliable::read) and the reassembly window, as the TLS session
// feeds them. Input: one byte steering transport (bit 0: TCP) and wrap
// (bits 1-2: none, tls-auth, tls-crypt), then the datagram or stream; a TCP
// stream is read packet by packet as the session does.
#include "codec/OpenVpnHardReset.h"
#include "codec/OpenVpnReassembly.h"
#include "codec/OpenVpnReliable.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzOpenVpnReset.h"
#include "tests/support/TestStaticKey.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    using Reset = OpenVpnHardReset;
    static const OpenVpnStaticKey key = testStaticKey(3);
    const Reset reset = fuzzing::steeredReset(data[0], key);
    QByteArray stream(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    OpenVpnReassembly window;
    qsizetype delivered = 0;
    for (int packets = 0; !stream.isEmpty() && packets < 64; ++packets) {
        const Reset::Control control = reset.readControl(stream);
        VCFZ_CHECK(!control.reason.isEmpty());
        VCFZ_CHECK(control.packetBytes <= stream.size());
        if (control.kind != Reset::Control::Packet)
            break;
        VCFZ_CHECK(control.packetBytes > 0);
        VCFZ_CHECK(control.body.size() < control.packetBytes);
        QString reason;
        const auto body = OpenVpnReliable::read(control.opcode, control.body, &reason);
        VCFZ_CHECK(body || !reason.isEmpty());
        if (body) {
            VCFZ_CHECK(body->acks.size() <= OpenVpnReliable::kMaxAcks);
            // What was read writes back to the same bytes.
            VCFZ_CHECK(OpenVpnReliable::write(*body) == control.body);
            if (body->messageId)
                window.add(*body->messageId, body->payload);
            delivered += window.takeInOrder().size();
            VCFZ_CHECK(window.heldBytes() <= OpenVpnReassembly::kMaxHeldBytes);
        }
        if (reset.transport() == Reset::Transport::Udp)
            break;
        stream.remove(0, control.packetBytes);
    }
    VCFZ_CHECK(delivered <= qsizetype(size));
    return 0;
}
