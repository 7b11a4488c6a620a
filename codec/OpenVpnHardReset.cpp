/*
 * Builds OpenVPN control packets, for the client's side and the server's, and checks packets that
 * come in, plain or protected by tls-auth or tls-crypt. The constructors, fromProfile and
 * tlsCryptV2 settle transport, protection, key and direction; the packet methods are const and
 * work from these. Building runs through wrapPacket and then frame, reading through unframe and
 * then unwrapPacket, so a change to one layout needs the same change in its counterpart. A caller
 * keeps the session id it gave to clientReset and passes it to parseAnswer, which accepts a server
 * reset only if it echoes that id.
 */
#include "codec/OpenVpnHardReset.h"

#include "codec/BigEndian.h"

#include "codec/OpenVpnTlsCryptV2Key.h"
#include "codec/OvpnProfile.h"
#include "codec/SecretWipe.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtEndian>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <iterator>
#include <memory>

namespace {

constexpr int kReplayBytes = 8;       // packet id and net time
constexpr int kTlsCryptKeyBytes = 32; // AES-256 and HMAC-SHA256 key lengths
constexpr int kTlsCryptIvBytes = 16;

// Returns an empty array when OpenSSL fails. Callers compare the size with the one they expect, so
// a failure cannot pass for a MAC.
QByteArray hmac(const EVP_MD *md, const unsigned char *key, int keyBytes, const QByteArray &data)
{
    QByteArray out(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (!HMAC(md, key, keyBytes, reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
              reinterpret_cast<unsigned char *>(out.data()), &length))
        return {};
    out.truncate(int(length));
    return out;
}

// AES-256-CTR encrypts and decrypts alike.
QByteArray aes256Ctr(const unsigned char *key, const unsigned char *iv, QByteArrayView data)
{
    // The owning pointer frees the context on the failure path as well.
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                              EVP_CIPHER_CTX_free);
    // The spare 16 bytes leave room for what a final cipher step may write. CTR is a stream mode
    // and adds nothing, so the result is as long as the input.
    QByteArray out(data.size() + 16, '\0');
    int length = 0;
    int tail = 0;
    if (!ctx || !EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_ctr(), nullptr, key, iv)
        || !EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &length,
                              reinterpret_cast<const unsigned char *>(data.data()), int(data.size()))
        || !EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + length, &tail))
        return {};
    out.truncate(length + tail);
    return out;
}

const EVP_MD *digestNamed(const QString &name)
{
    const QByteArray latin = name.toLatin1();
    const EVP_MD *md = EVP_get_digestbyname(latin.constData());
    // The name is tried as written first and then in upper case, which lets a profile spell the
    // digest in lower case.
    if (!md)
        md = EVP_get_digestbyname(latin.toUpper().constData());
    // Digests with extendable output are left out because they have no fixed size. The size also
    // serves as the HMAC key length, so it may not exceed the half of the static key that supplies
    // the key.
    if (!md || (EVP_MD_get_flags(md) & EVP_MD_FLAG_XOF) || EVP_MD_get_size(md) <= 0
        || EVP_MD_get_size(md) > OpenVpnStaticKey::kHalfBytes)
        return nullptr;
    return md;
}

// OpenSSL 3 knows legacy digests (MD4, whirlpool) by name while no loaded
// provider computes them: the HMAC fails only when it is made. One HMAC of
// a byte, when the reset is set up, tells before any packet is built.
bool computesHmac(const EVP_MD *md)
{
    static const unsigned char probe[1] = {0};
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The length must match as well, because later size checks rely on the digest's declared size.
    return HMAC(md, probe, sizeof probe, probe, sizeof probe, out, &length) && int(length) == EVP_MD_get_size(md);
}

bool answerFails(OpenVpnHardReset::Answer *answer, OpenVpnHardReset::Answer::Kind kind, const QString &reason)
{
    answer->kind = kind;
    answer->reason = reason;
    return false;
}

} // namespace

OpenVpnHardReset::OpenVpnHardReset(Transport transport) : m_transport(transport) {}

OpenVpnHardReset::OpenVpnHardReset(Transport transport, Wrap wrap, const OpenVpnStaticKey &key,
                                   OpenVpnStaticKey::Direction direction, const QString &digest)
    : m_transport(transport), m_wrap(wrap), m_direction(direction)
{
    // Without a wrap the key is not stored. wrapPacket and unwrapPacket return before they reach
    // m_key in this mode, and that order has to stay.
    if (wrap == Wrap::None)
        return;
    m_key = key;
    // tls-crypt has a fixed digest and fixed roles, so the digest and direction passed in are not
    // used for it.
    if (wrap == Wrap::TlsCrypt) {
        m_digest = QStringLiteral("SHA256");
        m_hmacBytes = kTlsCryptTagBytes;
        // The server of a tls-crypt key sends with key 0, its clients with key 1.
        m_direction = OpenVpnStaticKey::Direction::Inverse;
        return;
    }
    m_digest = digest;
    const EVP_MD *md = digestNamed(digest);
    if (!md || !computesHmac(md)) {
        m_error = QStringLiteral("the tls-auth digest \"%1\" is not one OpenSSL can use for an HMAC here").arg(digest);
        return;
    }
    // The tag length follows the digest: 20 bytes for SHA1, 32 for SHA256. It places the fields
    // behind the tag when a packet is read.
    m_hmacBytes = EVP_MD_get_size(md);
}

OpenVpnHardReset OpenVpnHardReset::fromProfile(const OvpnProfile &profile)
{
    const Transport transport = profile.protocol() == OvpnProfile::Protocol::Tcp ? Transport::Tcp : Transport::Udp;
    // An invalid profile still yields an object, one that carries the profile's error, so the
    // caller has a single type to handle.
    if (!profile.isValid()) {
        OpenVpnHardReset failed(transport);
        failed.m_error = profile.error();
        return failed;
    }
    if (profile.keyMode() == OvpnProfile::KeyMode::None)
        return OpenVpnHardReset(transport);
    // tls-crypt-v2: the client's own key, its wrapped copy after the V3 reset.
    if (profile.keyMode() == OvpnProfile::KeyMode::TlsCryptV2 && profile.tlsCryptV2Key())
        return tlsCryptV2(transport, *profile.tlsCryptV2Key());
    // A tls-crypt-v2 profile whose own key is absent also falls through to this check.
    if (!profile.key()) {
        OpenVpnHardReset failed(transport);
        failed.m_error = QStringLiteral("the profile's key has not been read");
        return failed;
    }
    // None was dealt with above, so what is not tls-auth here is wrapped as tls-crypt.
    const Wrap wrap = profile.keyMode() == OvpnProfile::KeyMode::TlsAuth ? Wrap::TlsAuth : Wrap::TlsCrypt;
    return OpenVpnHardReset(transport, wrap, *profile.key(), profile.keyDirection(), profile.digest());
}

OpenVpnHardReset OpenVpnHardReset::tlsCryptV2(Transport transport, const OpenVpnTlsCryptV2Key &key)
{
    OpenVpnHardReset reset(transport, Wrap::TlsCrypt, key.clientKey(), OpenVpnStaticKey::Direction::Inverse);
    // A wrapped key that is not empty is what makes clientReset send the V3 opcode and append the
    // key.
    reset.m_wrappedClientKey = key.wrappedKey();
    return reset;
}

quint64 OpenVpnHardReset::newSessionId()
{
    // The session id only has to be unpredictable enough that a stray
    // packet cannot echo it; the system generator serves if OpenSSL's fails.
    unsigned char bytes[8] = {};
    // RAND_bytes reports success with 1 and failure with 0 or -1, so a plain truth test would take
    // -1 for success.
    if (RAND_bytes(bytes, sizeof bytes) != 1)
        return QRandomGenerator::system()->generate64();
    return qFromBigEndian<quint64>(bytes);
}

QString OpenVpnHardReset::opcodeName(int opcode)
{
    // The index is the opcode. Entry 0 is a null pointer, so the range test below has to start at
    // 1; opcode 8 gives the server's V2 reset.
    static const char *const names[] = {nullptr,
                                        "P_CONTROL_HARD_RESET_CLIENT_V1",
                                        "P_CONTROL_HARD_RESET_SERVER_V1",
                                        "P_CONTROL_SOFT_RESET_V1",
                                        "P_CONTROL_V1",
                                        "P_ACK_V1",
                                        "P_DATA_V1",
                                        "P_CONTROL_HARD_RESET_CLIENT_V2",
                                        "P_CONTROL_HARD_RESET_SERVER_V2",
                                        "P_DATA_V2",
                                        "P_CONTROL_HARD_RESET_CLIENT_V3",
                                        "P_CONTROL_WKC_V1"};
    if (opcode >= 1 && opcode < int(std::size(names)))
        return QString::fromLatin1(names[opcode]);
    return QStringLiteral("opcode %1").arg(opcode);
}

QByteArray OpenVpnHardReset::frame(const QByteArray &packet) const
{
    // A datagram marks its own end, so UDP needs no length. An empty packet stays empty, so a
    // failed wrap in controlPacket does not turn into a bare length of zero.
    if (m_transport == Transport::Udp || packet.isEmpty())
        return packet;
    QByteArray framed(2, '\0');
    // The length leaves out its own two bytes: an unprotected reset of 1 + 8 + 5 = 14 bytes is
    // sent over TCP as 16, starting 00 0e.
    qToBigEndian<quint16>(quint16(packet.size()), framed.data());
    return framed + packet;
}

QByteArray OpenVpnHardReset::wrapPacket(quint8 opcode, quint64 sessionId, const QByteArray &rest,
                                        quint32 replayPacketId, quint32 netTime, int sendSlot) const
{
    QByteArray head;
    head.append(char(opcode << kOpcodeShift)); // key id 0: a hard reset starts key 0
    BigEndian::append<quint64>(head, sessionId);
    if (m_wrap == Wrap::None)
        return head + rest;

    QByteArray replay;
    BigEndian::append<quint32>(replay, replayPacketId);
    BigEndian::append<quint32>(replay, netTime);
    if (m_wrap == Wrap::TlsAuth) {
        // The HMAC covers the replay fields before the head, while the packet carries head, MAC,
        // replay fields and rest. unwrapPacket puts the parts back in this signing order.
        const QByteArray mac = hmac(digestNamed(m_digest), m_key->hmacKey(sendSlot), m_hmacBytes, replay + head + rest);
        if (mac.size() != m_hmacBytes)
            return {};
        return head + mac + replay + rest;
    }
    const QByteArray header = head + replay;
    // The tag is computed over the plain body and has to come first, because the encryption below
    // takes its first 16 bytes as the IV.
    const QByteArray tag = hmac(EVP_sha256(), m_key->hmacKey(sendSlot), kTlsCryptKeyBytes, header + rest);
    if (tag.size() != kTlsCryptTagBytes)
        return {};
    const QByteArray sealed = aes256Ctr(m_key->cipherKey(sendSlot),
                                        reinterpret_cast<const unsigned char *>(tag.constData()), rest);
    // An empty result from a failed encryption is caught here, before a header and tag without a
    // body could go out.
    if (sealed.size() != rest.size())
        return {};
    // Header and tag stay readable, since the receiver needs the tag to decrypt. A reset comes to
    // 17 + 32 + 5 = 54 bytes.
    return header + tag + sealed;
}

QByteArray OpenVpnHardReset::clientReset(quint64 sessionId) const
{
    // Packet id 1 and the present time fill the replay fields. The other overload takes both as
    // arguments, which gives repeatable bytes.
    return clientReset(sessionId, 1, quint32(QDateTime::currentSecsSinceEpoch()));
}

QByteArray OpenVpnHardReset::clientReset(quint64 sessionId, quint32 replayPacketId, quint32 netTime) const
{
    if (!isValid())
        return {};
    // Nothing acknowledged yet, message packet id 0, no payload.
    const QByteArray rest(5, '\0');
    const quint8 opcode = m_wrappedClientKey.isEmpty() ? kClientResetV2 : kClientResetV3;
    // The wrapped key is added after wrapping, so neither the tag nor the encryption covers it.
    // frame comes last, so the TCP length does count it.
    return frame(wrapPacket(opcode, sessionId, rest, replayPacketId, netTime, OpenVpnStaticKey::sendSlot(m_direction))
                 + m_wrappedClientKey);
}

QByteArray OpenVpnHardReset::controlPacket(quint8 opcode, quint64 sessionId, const QByteArray &body,
                                           quint32 replayPacketId, quint32 netTime) const
{
    if (!isValid())
        return {};
    // The body goes in as given; writing its acknowledgements and message packet id is up to the
    // caller.
    return frame(wrapPacket(opcode, sessionId, body, replayPacketId, netTime, OpenVpnStaticKey::sendSlot(m_direction)));
}

QByteArray OpenVpnHardReset::serverControlPacket(quint8 opcode, quint64 sessionId, const QByteArray &body,
                                                 quint32 replayPacketId, quint32 netTime) const
{
    if (!isValid())
        return {};
    // The receive slot is the one unwrapPacket reads with, so the same object can read back a
    // packet made here.
    return frame(
        wrapPacket(opcode, sessionId, body, replayPacketId, netTime, OpenVpnStaticKey::receiveSlot(m_direction)));
}

QByteArray OpenVpnHardReset::serverReset(quint64 serverSessionId, quint64 clientSessionId, quint32 replayPacketId,
                                         quint32 netTime) const
{
    if (!isValid())
        return {};
    // One ack: our message packet id 0 and our session id; then the
    // server's own message packet id 0.
    QByteArray rest;
    // The body is 1 + 4 + 8 + 4 = 17 bytes, just what parseAnswer asks for with one
    // acknowledgement.
    rest.append(char(1));
    BigEndian::append<quint32>(rest, 0);
    BigEndian::append<quint64>(rest, clientSessionId);
    BigEndian::append<quint32>(rest, 0);
    // The server sends with the half we receive with.
    return frame(wrapPacket(kServerResetV2, serverSessionId, rest, replayPacketId, netTime,
                            OpenVpnStaticKey::receiveSlot(m_direction)));
}

std::optional<QByteArray> OpenVpnHardReset::unwrapPacket(QByteArrayView packet, Answer *answer) const
{
    const int receiveSlot = OpenVpnStaticKey::receiveSlot(m_direction);
    const qsizetype head = 1 + kSessionIdBytes;
    // unframe has made sure of at least 14 bytes, so slicing off the 9-byte head stays within the
    // packet.
    if (m_wrap == Wrap::None)
        return packet.sliced(head).toByteArray();

    if (m_wrap == Wrap::TlsAuth) {
        // The last 1 asks for some body behind the fields. With SHA1 the minimum is 9 + 20 + 8 + 1
        // = 38 bytes.
        if (packet.size() < head + m_hmacBytes + kReplayBytes + 1) {
            answerFails(answer, Answer::Malformed,
                        QStringLiteral("%1 bytes: too short for a packet with tls-auth").arg(packet.size()));
            return std::nullopt;
        }
        const QByteArrayView mac = packet.sliced(head, m_hmacBytes);
        const QByteArrayView replay = packet.sliced(head + m_hmacBytes, kReplayBytes);
        const QByteArrayView rest = packet.sliced(head + m_hmacBytes + kReplayBytes);
        const QByteArray expected = hmac(digestNamed(m_digest), m_key->hmacKey(receiveSlot), m_hmacBytes,
                                         replay.toByteArray() + packet.first(head).toByteArray() + rest.toByteArray());
        // The size is compared first, so the comparison does not read past a short result.
        // CRYPTO_memcmp takes the same time wherever the bytes differ, unlike memcmp.
        if (expected.size() != m_hmacBytes || CRYPTO_memcmp(expected.constData(), mac.data(), size_t(m_hmacBytes))) {
            answerFails(answer, Answer::WrongAuth, QStringLiteral("the tls-auth HMAC does not match our key"));
            return std::nullopt;
        }
        return rest.toByteArray();
    }

    const qsizetype header = head + kReplayBytes;
    // The minimum is 9 + 8 + 32 + 1 = 50 bytes.
    if (packet.size() < header + kTlsCryptTagBytes + 1) {
        answerFails(answer, Answer::Malformed,
                    QStringLiteral("%1 bytes: too short for a packet with tls-crypt").arg(packet.size()));
        return std::nullopt;
    }
    const QByteArrayView tag = packet.sliced(header, kTlsCryptTagBytes);
    static_assert(kTlsCryptIvBytes <= kTlsCryptTagBytes);
    // The tag covers the plain text, so decryption has to come before the check. The plain bytes
    // are returned only once the tag matches.
    QByteArray plain = aes256Ctr(m_key->cipherKey(receiveSlot), reinterpret_cast<const unsigned char *>(tag.data()),
                                 packet.sliced(header + kTlsCryptTagBytes));
    const QByteArray expected = hmac(EVP_sha256(), m_key->hmacKey(receiveSlot), kTlsCryptKeyBytes,
                                     packet.first(header).toByteArray() + plain);
    if (expected.size() != kTlsCryptTagBytes
        || CRYPTO_memcmp(expected.constData(), tag.data(), size_t(kTlsCryptTagBytes))) {
        answerFails(answer, Answer::WrongAuth, QStringLiteral("the tls-crypt tag does not match our key"));
        return std::nullopt;
    }
    return plain;
}

std::optional<QByteArray> OpenVpnHardReset::unframe(const QByteArray &bytes, Answer *out) const
{
    // Checks 1 to 4 of parseAnswer; the body after the session id, unsigned.
    Answer &answer = *out;
    // Branches below that set just a reason leave the kind at its default; readControl reports
    // those as Malformed.
    QByteArrayView packet(bytes);
    if (m_transport == Transport::Tcp) {
        // TCP may deliver a packet in pieces. Incomplete tells the caller to come back with more
        // bytes, starting again from the same first byte.
        if (bytes.size() < 2) {
            answer.kind = Answer::Incomplete;
            answer.reason = QStringLiteral("waiting for the packet length");
            return std::nullopt;
        }
        const quint16 length = qFromBigEndian<quint16>(bytes.constData());
        // An impossible length is refused at once, since waiting for more bytes could not mend it.
        if (length == 0 || length > kMaxPacketBytes) {
            answer.reason = QStringLiteral("a packet length of %1 bytes is not an OpenVPN control packet").arg(length);
            return std::nullopt;
        }
        if (bytes.size() < 2 + length) {
            answer.kind = Answer::Incomplete;
            answer.reason = QStringLiteral("%1 of %2 bytes so far").arg(bytes.size() - 2).arg(length);
            return std::nullopt;
        }
        // Bytes after the first packet are left alone. packetBytes tells the caller how many this
        // one used: 16 for a length of 14.
        packet = packet.sliced(2, length);
        answer.packetBytes = 2 + length;
    } else {
        answer.packetBytes = bytes.size();
    }
    if (packet.isEmpty()) {
        answer.reason = QStringLiteral("an empty packet");
        return std::nullopt;
    }
    if (packet.size() > kMaxPacketBytes) {
        answer.reason = QStringLiteral("%1 bytes: longer than any OpenVPN control packet").arg(packet.size());
        return std::nullopt;
    }

    // The opcode is in the upper five bits and the key id in the lower three. An "H" is 0x48,
    // which gives opcode 9 and so fails the data-channel test below.
    const int opcode = quint8(packet[0]) >> kOpcodeShift;
    if (opcode < 1 || opcode > 11) {
        answer.reason =
            QStringLiteral("first byte %1: not an OpenVPN opcode").arg(quint8(packet[0]), 2, 16, QChar(u'0'));
        return std::nullopt;
    }
    // Stored before the remaining checks, so that a refused packet still reports its opcode.
    answer.opcode = opcode;
    // A server sends no data before a handshake: a data-channel opcode here
    // is some other protocol's byte (an HTTP answer starts with P_DATA_V2's).
    if (opcode == 6 || opcode == 9) {
        answer.reason = QStringLiteral("a data-channel packet (%1) before any handshake: not an OpenVPN answer")
                            .arg(opcodeName(opcode));
        return std::nullopt;
    }
    // The 5 stands for an acknowledgement count and a message packet id, making 14 bytes with the
    // head. Protected packets face a stricter minimum in unwrapPacket.
    if (packet.size() < 1 + kSessionIdBytes + 5) {
        answer.reason = QStringLiteral("%1 bytes: too short for an OpenVPN control packet").arg(packet.size());
        return std::nullopt;
    }
    // The session id travels in clear and is filled in before the packet is verified, so it proves
    // nothing if unwrapPacket then refuses.
    answer.serverSessionId = qFromBigEndian<quint64>(packet.data() + 1);

    return unwrapPacket(packet, &answer);
}

OpenVpnHardReset::Answer OpenVpnHardReset::parseAnswer(const QByteArray &bytes, quint64 ourSessionId) const
{
    // Checks in order, each with its reason:
    // 1. the framing: a whole packet within the cap (TCP: its length prefix);
    // 2. the opcode is one OpenVPN has, key id 0;
    // 3. no data-channel packet: it cannot answer a hard reset;
    // 4. the HMAC or tls-crypt tag matches our key (so a forged or stray
    //    packet never counts), before any field after the session id is read;
    // 5. the opcode is the server's hard reset;
    // 6. the acknowledgement names our message packet id 0 and our session id;
    // 7. the server's own message packet id follows.
    Answer answer;
    std::optional<QByteArray> rest = unframe(bytes, &answer);
    if (!rest)
        return answer;
    // Set up after the test above because it dereferences rest; from here on, each return wipes
    // the decrypted body.
    const auto wipeRest = qScopeGuard([&rest] { SecretWipe::wipe(*rest); });
    const int opcode = answer.opcode;
    // A view of the packet's first byte alone, past the length prefix on TCP. The byte exists
    // because unframe succeeded.
    const QByteArrayView packet(bytes.constData() + (m_transport == Transport::Tcp ? 2 : 0), 1);
    const int keyId = quint8(packet[0]) & 0x07;

    if (opcode != kServerResetV2) {
        answer.kind = Answer::OtherOpcode;
        answer.reason = QStringLiteral("%1 instead of the server's hard reset").arg(opcodeName(opcode));
        return answer;
    }
    if (keyId != 0) {
        answer.reason = QStringLiteral("a server hard reset for key id %1 (a new session starts key 0)").arg(keyId);
        return answer;
    }
    const QByteArrayView body(*rest);
    const int acks = body.isEmpty() ? -1 : quint8(body[0]);
    if (acks < 0 || acks > kMaxAcks) {
        answer.reason =
            acks < 0
                ? QStringLiteral("the server hard reset ends before its acknowledgements")
                : QStringLiteral("the server hard reset acknowledges %1 packets (at most %2)").arg(acks).arg(kMaxAcks);
        return answer;
    }
    // With no acknowledgements the packet has no echoed session id, so this case must leave before
    // the offsets below are computed.
    if (acks == 0) {
        answer.kind = Answer::NotOurSession;
        answer.reason = QStringLiteral("the server hard reset acknowledges no packet of ours");
        return answer;
    }
    // One acknowledgement needs 17 bytes and two need 21. The reads below rely on this check.
    const qsizetype need = 1 + 4 * acks + kSessionIdBytes + 4;
    if (body.size() < need) {
        answer.reason = QStringLiteral("the server hard reset is cut short (%1 of at least %2 bytes after the header)")
                            .arg(body.size())
                            .arg(need);
        return answer;
    }
    bool ackedOurs = false;
    // clientReset numbers its packet 0. The server may list several ids, so a 0 in any place will
    // do.
    for (int i = 0; i < acks; ++i)
        ackedOurs = ackedOurs || qFromBigEndian<quint32>(body.data() + 1 + 4 * i) == 0;
    // The session id follows the list, at offset 5 for one acknowledgement and 9 for two.
    const quint64 echoed = qFromBigEndian<quint64>(body.data() + 1 + 4 * acks);
    // Checked before the packet id, because an id of 0 means nothing when it belongs to another
    // session.
    if (echoed != ourSessionId) {
        answer.kind = Answer::NotOurSession;
        answer.reason = QStringLiteral("the server hard reset acknowledges another session");
        return answer;
    }
    if (!ackedOurs) {
        answer.kind = Answer::NotOurSession;
        answer.reason = QStringLiteral("the server hard reset does not acknowledge our packet");
        return answer;
    }
    answer.kind = Answer::ServerReset;
    answer.reason = m_wrap == Wrap::None      ? QStringLiteral("server hard reset acknowledging our session")
                    : m_wrap == Wrap::TlsAuth ? QStringLiteral("server hard reset, signed with our tls-auth key")
                                              : QStringLiteral("server hard reset, sealed with our tls-crypt key");
    return answer;
}

// Applies the same framing and key checks as parseAnswer but accepts other control opcodes and
// leaves the body unread. Matching session ids and acknowledgements is left to the caller.
OpenVpnHardReset::Control OpenVpnHardReset::readControl(const QByteArray &bytes) const
{
    Answer answer;
    std::optional<QByteArray> body = unframe(bytes, &answer);
    Control control;
    // Copied before the body is tested, so a refused packet still reports its reason and whatever
    // unframe had read by then.
    control.reason = answer.reason;
    control.opcode = answer.opcode;
    control.sessionId = answer.serverSessionId;
    control.packetBytes = answer.packetBytes;
    if (!body) {
        // A caller can tell waiting for more bytes from a wrong key; other refusals are merged
        // into one kind.
        control.kind = answer.kind == Answer::Incomplete  ? Control::Incomplete
                       : answer.kind == Answer::WrongAuth ? Control::WrongAuth
                                                          : Control::Malformed;
        return control;
    }
    control.kind = Control::Packet;
    control.keyId = quint8(bytes[m_transport == Transport::Tcp ? 2 : 0]) & 0x07;
    control.body = *body;
    // On success the reason holds the opcode's name, replacing the text copied above.
    control.reason = opcodeName(control.opcode);
    return control;
}
