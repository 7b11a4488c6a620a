#pragma once

#include "codec/OpenVpnStaticKey.h"
#include "codec/OpenVpnTlsCryptV2Key.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The few fields of an OpenVPN client profile (.ovpn) that a reachability
// probe needs, read from its text and nothing else:
//
//   remote HOST [PORT] [PROTO]      the first one; later ones are counted
//   <connection> ... </connection>  its remote, port and proto, if no
//                                   remote came before
//   proto udp|tcp|tcp-client|udp4|tcp6-client|...
//   port PORT / rport PORT
//   tls-auth FILE|[inline] [0|1]    or an inline <tls-auth> block
//   tls-crypt FILE|[inline]         or an inline <tls-crypt> block
//   tls-crypt-v2 FILE|[inline]      or an inline <tls-crypt-v2> block: the
//                                   client's key and its wrapped copy
//   key-direction 0|1
//   auth DIGEST                     the tls-auth HMAC digest (SHA1 if absent)
//   ca FILE                         or an inline <ca> block: the CA
//                                   certificates the server's chain must
//                                   lead to (PEM, read by the TLS step)
//   verify-x509-name NAME [subject|name|name-prefix]
//   remote-cert-tls server|client
//   tls-version-min 1.0|1.1|1.2|1.3 [or-highest]
//
// Every other directive (script-security, up, down, plugin, management, ca,
// cert, ...) and every other inline block is only noted by name in
// ignoredDirectives(): a profile is never run, nothing in it is executed.
// The tokens follow OpenVPN's config syntax: white space separates, "double"
// quotes with backslash escapes and 'single' quotes group, a token starting
// with # or ; starts a comment.
//
// Pure: the files are read by OvpnProfileFile (components/io), which hands
// the key file's text to takeKeyFile().
class OvpnProfile
{
public:
    static constexpr qsizetype kMaxFileBytes = 1024 * 1024;
    static constexpr qsizetype kMaxLineBytes = 16 * 1024;
    static constexpr int kMaxTokens = 16;
    static constexpr quint16 kDefaultPort = 1194;

    enum class Protocol { Udp, Tcp };
    enum class KeyMode { None, TlsAuth, TlsCrypt, TlsCryptV2 };

    static OvpnProfile parse(const QByteArray &text);
    // Marks the profile unusable with `reason` (the first reason stays), as
    // when its file or its key file cannot be read; returns false.
    bool refuse(const QString &reason) { return fail(reason); }

    // False with a one-line reason when the profile or its key is unusable.
    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }

    // Empty when the profile names no remote: the caller probes its own
    // server address then.
    QString remoteHost() const { return m_remoteHost; }
    int remoteCount() const { return m_remoteCount; }
    quint16 port() const { return m_port; }
    Protocol protocol() const { return m_protocol; }

    KeyMode keyMode() const { return m_keyMode; }
    OpenVpnStaticKey::Direction keyDirection() const { return m_keyDirection; }
    // The `auth` digest as written ("SHA1" when the profile has none).
    QString digest() const { return m_digest; }
    // The key file as the profile names it; empty for an inline key.
    QString keyFile() const { return m_keyFile; }
    bool keyInline() const { return m_keyMode != KeyMode::None && m_keyFile.isEmpty(); }
    // The parsed key: set for an inline block after parse(), for a key file
    // after takeKeyFile(); empty with KeyMode::None.
    const std::optional<OpenVpnStaticKey> &key() const { return m_key; }
    // With KeyMode::TlsCryptV2 the client key instead, set as key() is.
    const std::optional<OpenVpnTlsCryptV2Key> &tlsCryptV2Key() const { return m_tlsCryptV2Key; }

    // The server certificate checks of the TLS step. The CA is kept as the
    // PEM text it is; an unreadable CA file leaves caError() set and the
    // profile valid (the hard reset needs no CA).
    QString caFile() const { return m_caFile; }
    const QByteArray &caPem() const { return m_caPem; }
    QString caError() const { return m_caError; }
    void takeCaFile(const QString &path, const QByteArray &text);
    void refuseCaFile(const QString &reason) { m_caError = reason; }
    enum class X509NameKind { Subject, Name, NamePrefix };
    QString verifyX509Name() const { return m_verifyX509Name; }
    X509NameKind verifyX509NameKind() const { return m_verifyX509NameKind; }
    // remote-cert-tls server: the server's certificate must carry the TLS
    // server extended key usage.
    bool remoteCertTlsServer() const { return m_remoteCertTlsServer; }
    // "1.2" as written; empty when absent.
    QString tlsVersionMin() const { return m_tlsVersionMin; }
    static constexpr qsizetype kMaxCaBytes = 256 * 1024;

    // Takes the text of the key file keyFile() names, read from `path`;
    // sets error() when it holds no usable key.
    bool takeKeyFile(const QString &path, const QByteArray &text);

    // Directive names in the order first seen: taken, and seen but ignored
    // (inline blocks as "<name>").
    QStringList readDirectives() const { return m_read; }
    QStringList ignoredDirectives() const { return m_ignored; }

private:
    bool fail(const QString &reason);
    bool takeDirective(const QList<QByteArray> &tokens, int lineNumber);
    bool takeBlock(const QByteArray &name, QByteArray &body, int lineNumber);
    bool takeConnection(const QByteArray &body, int lineNumber);
    // The key of the profile's key mode from a block or a file's text; false
    // with m_keyError.
    bool takeKey(const QByteArray &text);
    void noteRead(const QString &name);
    void noteIgnored(const QString &name);

    QString m_error;
    QString m_remoteHost;
    int m_remoteCount = 0;
    quint16 m_port = kDefaultPort;
    bool m_portGiven = false;
    std::optional<quint16> m_remotePort;
    Protocol m_protocol = Protocol::Udp;
    bool m_protocolGiven = false;
    std::optional<Protocol> m_remoteProtocol;
    KeyMode m_keyMode = KeyMode::None;
    OpenVpnStaticKey::Direction m_keyDirection = OpenVpnStaticKey::Direction::Bidirectional;
    QString m_digest = QStringLiteral("SHA1");
    QString m_keyFile;
    std::optional<OpenVpnStaticKey> m_key;
    std::optional<OpenVpnTlsCryptV2Key> m_tlsCryptV2Key;
    QString m_keyError;
    QStringList m_read;
    QStringList m_ignored;
    QString m_caFile;
    QByteArray m_caPem;
    QString m_caError;
    QString m_verifyX509Name;
    X509NameKind m_verifyX509NameKind = X509NameKind::Subject;
    bool m_remoteCertTlsServer = false;
    QString m_tlsVersionMin;
};
