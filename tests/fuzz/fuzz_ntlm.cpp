// NTLM CHALLENGE messages ([MS-NLMP] 2.2.1.2), raw and as the Base64 token
// of a Proxy-Authenticate field, and the AUTHENTICATE message built on a
// challenge that was accepted. Input: one selector byte, then the message.
#include "codec/NtlmAuth.h"
#include "tests/fuzz/FuzzCheck.h"

#include <QtEndian>
#include <cstdint>

namespace {

void checkParse(const proxyhttp::NtlmChallengeParse &p, QByteArrayView message)
{
    if (!p.ok) {
        VCFZ_CHECK(!p.reason.isEmpty());
        return;
    }
    VCFZ_CHECK(message.size() >= proxyhttp::kNtlmChallengeMinBytes);
    VCFZ_CHECK(p.challenge.serverChallenge.size() == 8);
    VCFZ_CHECK(p.challenge.serverChallenge == message.sliced(24, 8));
    VCFZ_CHECK(p.challenge.targetInfo.size() <= proxyhttp::kNtlmMaxTargetInfoBytes);
    if (!p.challenge.targetInfo.isEmpty()) {
        // The target info is exactly the bytes its field points at.
        const quint16 length = qFromLittleEndian<quint16>(message.data() + 40);
        const quint32 offset = qFromLittleEndian<quint32>(message.data() + 44);
        VCFZ_CHECK(p.challenge.targetInfo.size() == length);
        VCFZ_CHECK(quint64(offset) + length <= quint64(message.size()));
        VCFZ_CHECK(p.challenge.targetInfo == message.sliced(offset, length));
    }

    proxyhttp::NtlmCredentials cred;
    cred.user = QStringLiteral("EXAMPLE\\technician");
    cred.password = QStringLiteral("secret");
    cred.clientChallenge = QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    cred.timestamp = 0x01d0000000000000ULL;
    const QByteArray auth = proxyhttp::ntlmAuthenticateMessage(p.challenge, cred);
    VCFZ_CHECK(auth.size() >= proxyhttp::kNtlmAuthenticateHeaderBytes);
    VCFZ_CHECK(auth.startsWith(QByteArrayView("NTLMSSP\0", 8)));
    // Every security buffer of our own message lies inside it.
    for (int field = 0; field < 6; ++field) {
        const qsizetype at = 12 + field * 8;
        const quint16 length = qFromLittleEndian<quint16>(auth.constData() + at);
        const quint32 offset = qFromLittleEndian<quint32>(auth.constData() + at + 4);
        VCFZ_CHECK(quint64(offset) + length <= quint64(auth.size()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer steer(data, size);
    const unsigned mode = steer.byte();
    const QByteArrayView message(reinterpret_cast<const char *>(steer.data()), qsizetype(steer.size()));

    if (mode & 1) {
        // The token as it stands in the field: any bytes, Base64 or not.
        const proxyhttp::NtlmChallengeParse p = proxyhttp::parseNtlmChallengeToken(message);
        if (p.ok) {
            const auto decoded = QByteArray::fromBase64Encoding(message.toByteArray(),
                                                                QByteArray::AbortOnBase64DecodingErrors);
            VCFZ_CHECK(bool(decoded));
            checkParse(p, *decoded);
        } else {
            VCFZ_CHECK(!p.reason.isEmpty());
        }
    } else {
        checkParse(proxyhttp::parseNtlmChallenge(message), message);
        // The same message after a trip through Base64 reads the same.
        const proxyhttp::NtlmChallengeParse viaToken = proxyhttp::parseNtlmChallengeToken(
            message.toByteArray().toBase64());
        const proxyhttp::NtlmChallengeParse raw = proxyhttp::parseNtlmChallenge(message);
        VCFZ_CHECK(viaToken.ok == raw.ok || message.isEmpty());
        if (raw.ok) {
            VCFZ_CHECK(viaToken.challenge.flags == raw.challenge.flags);
            VCFZ_CHECK(viaToken.challenge.targetInfo == raw.challenge.targetInfo);
        }
    }
    return 0;
}
