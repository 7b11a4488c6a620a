// Proxy-Authenticate field values: the challenge list parser, the Digest
// challenge check and, for a usable challenge, the answer built from it.
// Input: the field value as the proxy sent it.
#include "codec/AuthChallenge.h"
#include "codec/DigestAuth.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView value(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<proxyhttp::AuthChallenge> challenges = proxyhttp::parseAuthChallenges(value);

    // One more than the cap: the refusal itself is returned as a challenge.
    VCFZ_CHECK(challenges.size() <= proxyhttp::kMaxChallengesPerField + 1);
    for (qsizetype i = 0; i < challenges.size(); ++i) {
        const proxyhttp::AuthChallenge &c = challenges[i];
        // A malformed challenge ends the list: nothing after it is trusted.
        if (c.malformed) {
            VCFZ_CHECK(i == challenges.size() - 1);
            VCFZ_CHECK(!c.error.isEmpty());
        } else {
            VCFZ_CHECK(!c.scheme.isEmpty());
        }
        VCFZ_CHECK(c.token68.isEmpty() || c.params.isEmpty());
        VCFZ_CHECK(c.params.size() <= proxyhttp::kMaxParamsPerChallenge);
        VCFZ_CHECK(c.scheme.size() <= value.size() && c.token68.size() <= value.size());
        for (const auto &p : c.params) {
            VCFZ_CHECK(!p.first.isEmpty());
            VCFZ_CHECK(p.first == p.first.toLower());
            VCFZ_CHECK(p.second.size() <= proxyhttp::kMaxAuthParamBytes);
            for (char ch : p.second) {
                const auto u = static_cast<unsigned char>(ch);
                VCFZ_CHECK(!((u < 0x20 && ch != '\t') || u == 0x7f));
            }
        }

        const proxyhttp::DigestChallengeParse digest = proxyhttp::parseDigestChallenge(c);
        if (!digest.usable) {
            VCFZ_CHECK(!digest.reason.isEmpty());
            continue;
        }
        VCFZ_CHECK(!c.malformed && c.isScheme("Digest"));
        VCFZ_CHECK(!digest.challenge.nonce.isEmpty());

        proxyhttp::DigestCredentials cred;
        cred.user = QStringLiteral("technician");
        cred.password = QStringLiteral("secret");
        cred.method = "CONNECT";
        cred.uri = "198.18.0.2:443";
        cred.cnonce = "0a4f113b";
        const QByteArray response = proxyhttp::digestResponse(digest.challenge, cred);
        VCFZ_CHECK(response.size() == 32 || response.size() == 64);
        const QByteArray header = proxyhttp::digestAuthorization(digest.challenge, cred);
        VCFZ_CHECK(header.startsWith("Digest "));
        // Whatever the proxy put into its parameters must not break our
        // request line: no byte that ends or splits a header line.
        VCFZ_CHECK(!header.contains('\r') && !header.contains('\n') && !header.contains('\0'));
    }
    return 0;
}
