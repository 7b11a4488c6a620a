// OpenVPN static keys (tls-auth, tls-crypt) from a key file or an inline
// block: any bytes. A key that passes is exactly 256 bytes, and writing it
// out again in genkey's layout reads back the same bytes.
#include "codec/OpenVpnStaticKey.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const std::optional<OpenVpnStaticKey> key = OpenVpnStaticKey::parse(text, &error);
    VCFZ_CHECK(key.has_value() == error.isEmpty());
    if (!key)
        return 0;
    VCFZ_CHECK(text.contains("-----BEGIN OpenVPN Static key V1-----"));
    VCFZ_CHECK(text.contains("-----END OpenVPN Static key V1-----"));

    QByteArray again = "-----BEGIN OpenVPN Static key V1-----\n";
    for (int slot = 0; slot < 2; ++slot) {
        again += QByteArray(reinterpret_cast<const char *>(key->cipherKey(slot)), 64).toHex() + '\n';
        again += QByteArray(reinterpret_cast<const char *>(key->hmacKey(slot)), 64).toHex() + '\n';
    }
    again += "-----END OpenVPN Static key V1-----\n";
    const std::optional<OpenVpnStaticKey> reread = OpenVpnStaticKey::parse(again, &error);
    VCFZ_CHECK(reread.has_value());
    for (int slot = 0; slot < 2; ++slot) {
        VCFZ_CHECK(std::equal(key->cipherKey(slot), key->cipherKey(slot) + 64, reread->cipherKey(slot)));
        VCFZ_CHECK(std::equal(key->hmacKey(slot), key->hmacKey(slot) + 64, reread->hmacKey(slot)));
    }
    return 0;
}
