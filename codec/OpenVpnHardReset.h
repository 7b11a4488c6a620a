#pragma once

#include "codec/OpenVpnStaticKey.h"

#include <QByteArray>
#include <QString>

#include <optional>

class OvpnProfile;
class OpenVpnTlsCryptV2Key;

// The first packet of an OpenVPN session, P_CONTROL_HARD_RESET_CLIENT_V2, and
// the check of the server's P_CONTROL_HARD_RESET_SERVER_V2. A server that
// answers our reset with its own, acknowledging our session id, is an OpenVPN
// server that accepted our key: nothing more is sent, no TLS is started.
//
// Control packet, as sent (TCP puts a 2-byte big-endian length in front):
//
//   unsigned          tls-auth (H = digest size)     tls-crypt
//   0   1 op|key id   0     1 op|key id              0   1 op|key id
//   1   8 session id  1     8 session id             1   8 session id
//   9   1 ack count   9     H HMAC                   9   4 packet id
//   10  n*4 acked     9+H   4 packet id              13  4 net time
//       8 peer's sid  13+H  4 net time               17 32 HMAC-SHA256 tag
//       (if n > 0)    17+H  1 ack count ...          49  .. AES-256-CTR of
//   ..  4 message pid       (as unsigned from 9 on)          the ack count on
//   ..  payload                                              (IV: tag[0..16])
//
// tls-auth signs [packet id, net time, op, session id, rest] with HMAC;
// tls-crypt's tag is HMAC-SHA256 over [op .. net time, plaintext]. Each side
// sends with one 128-byte half of the static key and receives with the other
// (OpenVpnStaticKey); a tls-crypt client always takes the inverse direction.
class OpenVpnHardReset
{
public:
    enum class Transport { Udp, Tcp };
    enum class Wrap { None, TlsAuth, TlsCrypt };

    static constexpr int kOpcodeShift = 3;
    static constexpr quint8 kControlV1 = 4;
    static constexpr quint8 kAckV1 = 5;
    static constexpr quint8 kClientResetV2 = 7;
    static constexpr quint8 kServerResetV2 = 8;
    static constexpr quint8 kClientResetV3 = 10;
    static constexpr int kSessionIdBytes = 8;
    static constexpr int kTlsCryptTagBytes = 32;
    // Largest control packet we look at; a server's reset is under 100 bytes.
    static constexpr qsizetype kMaxPacketBytes = 2048;
    // OpenVPN acknowledges at most 8 packet ids in one packet.
    static constexpr int kMaxAcks = 8;
    static constexpr int kUnsignedResetBytes = 14;
    static_assert(kUnsignedResetBytes == 1 + kSessionIdBytes + 1 + 4);

    struct Answer
    {
        enum Kind {
            ServerReset,   // P_CONTROL_HARD_RESET_SERVER_V2 acknowledging our session
            Incomplete,    // TCP only: the stream holds less than one packet so far
            OtherOpcode,   // a genuine OpenVPN packet of another kind
            WrongAuth,     // HMAC or tls-crypt tag does not match our key
            NotOurSession, // a server reset that does not acknowledge our packet
            Malformed      // not an OpenVPN control packet
        };
        Kind kind = Malformed;
        QString reason;  // one line for the technician
        int opcode = -1; // when the first byte was read
        quint64 serverSessionId = 0;
        qsizetype packetBytes = 0; // TCP: bytes of the stream the packet took
    };

    // An unsigned reset.
    explicit OpenVpnHardReset(Transport transport);
    // A signed (tls-auth) or encrypted (tls-crypt) one. `digest` is the
    // tls-auth HMAC digest (OpenVPN's `auth`), ignored for tls-crypt;
    // `direction` is ignored for tls-crypt too. isValid() is false with an
    // unknown digest.
    OpenVpnHardReset(Transport transport, Wrap wrap, const OpenVpnStaticKey &key, OpenVpnStaticKey::Direction direction,
                     const QString &digest = QStringLiteral("SHA1"));
    // Transport, wrap, key, direction and digest as the profile says; invalid
    // when the profile names a key it has not loaded.
    static OpenVpnHardReset fromProfile(const OvpnProfile &profile);
    // tls-crypt-v2: tls-crypt with the client's own key Kc; the reset is
    // P_CONTROL_HARD_RESET_CLIENT_V3 with the wrapped key appended, outside
    // the encryption, for the server to unwrap Kc from.
    static OpenVpnHardReset tlsCryptV2(Transport transport, const OpenVpnTlsCryptV2Key &key);

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    Transport transport() const { return m_transport; }
    Wrap wrap() const { return m_wrap; }

    // A fresh random session id (OpenSSL's generator).
    static quint64 newSessionId();

    // The client reset for `sessionId`. tls-auth and tls-crypt carry a
    // replay packet id and the sender's time in seconds; a new session sends
    // packet id 1 and the current time, which the overload without them uses.
    QByteArray clientReset(quint64 sessionId) const;
    QByteArray clientReset(quint64 sessionId, quint32 replayPacketId, quint32 netTime) const;

    // Judges what came back: for UDP one datagram, for TCP the stream so far
    // (Incomplete until the first packet is whole). Pure and capped.
    Answer parseAnswer(const QByteArray &bytes, quint64 ourSessionId) const;

    // Any control packet of the session after the reset exchange, framed and
    // wrapped as the reset is: `body` is what follows the session id in the
    // unsigned layout (the ack array, then for all but P_ACK_V1 the message
    // packet id and the payload; OpenVpnReliable builds it). Key id 0. Each
    // send, retransmissions included, takes a new replay packet id.
    QByteArray controlPacket(quint8 opcode, quint64 sessionId, const QByteArray &body, quint32 replayPacketId,
                             quint32 netTime) const;
    // The same as the server would send it (tests, fuzz seeds, relays).
    QByteArray serverControlPacket(quint8 opcode, quint64 sessionId, const QByteArray &body, quint32 replayPacketId,
                                   quint32 netTime) const;

    // One control packet from the server, of any opcode: checks 1 to 4 of
    // parseAnswer (framing, opcode, no data channel, HMAC or tag), then its
    // header and unsigned body for OpenVpnReliable to read.
    struct Control
    {
        enum Kind { Packet, Incomplete, WrongAuth, Malformed };
        Kind kind = Malformed;
        QString reason;
        int opcode = -1;
        int keyId = -1;
        quint64 sessionId = 0;
        QByteArray body;
        qsizetype packetBytes = 0; // TCP: bytes of the stream the packet took
    };
    Control readControl(const QByteArray &bytes) const;

    // The inverse of clientReset for tests and the fuzz target: the server
    // reset a real server would send for our session, with the given key
    // direction (the server's own, Normal for a server of key-direction 0).
    QByteArray serverReset(quint64 serverSessionId, quint64 clientSessionId, quint32 replayPacketId,
                           quint32 netTime) const;

    static QString opcodeName(int opcode);

private:
    QByteArray wrapPacket(quint8 opcode, quint64 sessionId, const QByteArray &rest, quint32 replayPacketId,
                          quint32 netTime, int sendSlot) const;
    std::optional<QByteArray> unwrapPacket(QByteArrayView packet, Answer *answer) const;
    std::optional<QByteArray> unframe(const QByteArray &bytes, Answer *answer) const;
    QByteArray frame(const QByteArray &packet) const;

    Transport m_transport;
    Wrap m_wrap = Wrap::None;
    std::optional<OpenVpnStaticKey> m_key;
    OpenVpnStaticKey::Direction m_direction = OpenVpnStaticKey::Direction::Bidirectional;
    QString m_digest;
    int m_hmacBytes = 0;
    QByteArray m_wrappedClientKey; // tls-crypt-v2 only
    QString m_error;
};
