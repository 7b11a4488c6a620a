// What an OpenVPN server (or anything on its port) sends back to our hard
// reset. Input: one byte steering transport (bit 0: TCP) and wrap (bits
// 1-2: none, tls-auth, tls-crypt), eight bytes of our session id, then the
// datagram or stream. The key is fixed, so only unsigned answers can pass.
#include "codec/OpenVpnHardReset.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzOpenVpnReset.h"

#include <QtEndian>
#include <cstdint>

namespace {

const OpenVpnStaticKey &fixedKey()
{
    static const OpenVpnStaticKey key = [] {
        QByteArray text = "-----BEGIN OpenVPN Static key V1-----\n";
        for (int i = 0; i < 256; ++i)
            text += QByteArray::number((i * 7 + 3) % 256, 16).rightJustified(2, '0') + (i % 16 == 15 ? "\n" : "");
        text += "-----END OpenVPN Static key V1-----\n";
        QString error;
        return *OpenVpnStaticKey::parse(text, &error);
    }();
    return key;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 9)
        return 0;
    using Reset = OpenVpnHardReset;
    const quint64 session = qFromBigEndian<quint64>(data + 1);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 9), qsizetype(size - 9));
    const Reset reset = fuzzing::steeredReset(data[0], fixedKey());
    const Reset::Answer answer = reset.parseAnswer(bytes, session);
    VCFZ_CHECK(!answer.reason.isEmpty());
    VCFZ_CHECK(answer.packetBytes <= bytes.size());
    if (answer.kind == Reset::Answer::ServerReset) {
        const qsizetype at = reset.transport() == Reset::Transport::Tcp ? 2 : 0;
        VCFZ_CHECK(quint8(bytes[at]) == (Reset::kServerResetV2 << Reset::kOpcodeShift));
        VCFZ_CHECK(answer.packetBytes >= at + 1 + Reset::kSessionIdBytes + 1 + 4 + Reset::kSessionIdBytes + 4);
    }
    // The server's reset for this session always passes, whatever came before.
    const QByteArray genuine = reset.serverReset(0x5EED, session, 1, 0x65000000);
    VCFZ_CHECK(reset.parseAnswer(genuine, session).kind == Reset::Answer::ServerReset);
    return 0;
}
