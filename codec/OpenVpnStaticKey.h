#pragma once

#include <QByteArray>
#include <QString>

#include <array>
#include <optional>

// An OpenVPN static key ("openvpn --genkey secret"), the secret behind
// tls-auth and tls-crypt:
//
//   #  (any comment lines before the header)
//   -----BEGIN OpenVPN Static key V1-----
//   512 hex digits, usually 16 lines of 32 (256 bytes)
//   -----END OpenVPN Static key V1-----
//
// The 256 bytes are two keys of 128 bytes; each is 64 bytes of cipher key
// followed by 64 bytes of HMAC key. A direction picks which of the two a side
// sends with (OpenVPN's key-direction): 0 sends with key 0 and receives with
// key 1, 1 the other way round, none uses key 0 both ways.
//
// The bytes are overwritten when the object goes; there is no way to print
// them (no hex, no debug stream operator), only to hand slices to OpenSSL.
class OpenVpnStaticKey
{
public:
    static constexpr int kKeyBytes = 256;
    static constexpr int kSlotBytes = 128;
    static constexpr int kHalfBytes = 64;
    // A key file of genkey is 636 bytes; far more is not a key.
    static constexpr qsizetype kMaxTextBytes = 1024 * 1024;

    // Which direction this side uses (tls-auth's key-direction argument).
    enum class Direction { Bidirectional, Normal, Inverse };

    // Parses the PEM-like text; nothing and a one-line reason in `error` when
    // it is not exactly one complete key. The reason never quotes key bytes.
    static std::optional<OpenVpnStaticKey> parse(const QByteArray &text, QString *error);

    // Exactly kKeyBytes raw bytes (a tls-crypt-v2 client's Kc); nothing
    // for any other length.
    static std::optional<OpenVpnStaticKey> fromBytes(QByteArrayView bytes);

    OpenVpnStaticKey(const OpenVpnStaticKey &other) = default;
    OpenVpnStaticKey &operator=(const OpenVpnStaticKey &other) = default;
    ~OpenVpnStaticKey();

    // 64-byte halves of key `slot` (0 or 1); callers take the first N bytes
    // their algorithm needs, as OpenVPN does.
    const unsigned char *cipherKey(int slot) const;
    const unsigned char *hmacKey(int slot) const;

    // The key slot this side sends with and the one it receives with.
    static int sendSlot(Direction direction);
    static int receiveSlot(Direction direction);

private:
    OpenVpnStaticKey() = default;

    std::array<unsigned char, kKeyBytes> m_bytes{};
};
