#pragma once

#include "codec/OpenVpnStaticKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

// A tls-crypt-v2 client key ("openvpn --genkey tls-crypt-v2-client"):
//
//   -----BEGIN OpenVPN tls-crypt-v2 client key-----
//   base64 of  Kc (256 bytes) || WKc
//   -----END OpenVPN tls-crypt-v2 client key-----
//
//   WKc:  0  32  tag (HMAC-SHA256 under the server's key)
//         32 ..  AES-256-CTR of Kc and the metadata
//         .. 2   the length of WKc itself, big-endian
//
// Kc is this client's tls-crypt key, laid out as a static key; WKc is
// opaque to the client and is sent as it is after the client's
// P_CONTROL_HARD_RESET_CLIENT_V3, for the server to unwrap Kc from it.
class OpenVpnTlsCryptV2Key
{
public:
    static constexpr qsizetype kMaxTextBytes = 8 * 1024;
    // OpenVPN caps the wrapped key at 1024 bytes; the smallest holds the
    // tag, Kc and the length.
    static constexpr qsizetype kMaxWrappedBytes = 1024;
    static constexpr qsizetype kMinWrappedBytes = 32 + OpenVpnStaticKey::kKeyBytes + 2;

    // Nothing and a one-line reason (never quoting key bytes) unless the
    // text is exactly one such key.
    static std::optional<OpenVpnTlsCryptV2Key> parse(const QByteArray &text, QString *error);

    const OpenVpnStaticKey &clientKey() const { return m_key; }
    const QByteArray &wrappedKey() const { return m_wrapped; }

private:
    OpenVpnTlsCryptV2Key(const OpenVpnStaticKey &key, const QByteArray &wrapped) : m_key(key), m_wrapped(wrapped) {}

    OpenVpnStaticKey m_key;
    QByteArray m_wrapped;
};
