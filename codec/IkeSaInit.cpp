/*
 * Builds the opening request of an IKEv2 exchange and judges the datagram that comes back. A
 * constructor settles the SPI, nonce and key exchange data once, and request() only reads them, so
 * a second call with a cookie repeats the same values. The builders work from the inside out:
 * transforms into proposals, proposals into a payload, payloads behind the header. parseAnswer()
 * is static and gets our SPI as an argument, so it walks that layout in the other direction
 * without needing an object. Failures come back as text, in m_error after construction and in the
 * reason of an Answer.
 */
#include "codec/IkeSaInit.h"

#include "codec/BigEndian.h"

#include <QList>
#include <QStringList>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// Payload types (RFC 7296 3.2).
constexpr quint8 kPayloadNone = 0;
constexpr quint8 kPayloadSa = 33;
constexpr quint8 kPayloadKe = 34;
constexpr quint8 kPayloadNonce = 40;
constexpr quint8 kPayloadNotify = 41;

// Transform types and ids (RFC 7296 3.3.2, IANA IKEv2 registry).
constexpr quint8 kTransformEncr = 1;
constexpr quint8 kTransformPrf = 2;
constexpr quint8 kTransformInteg = 3;
constexpr quint8 kTransformDh = 4;
constexpr quint16 kEncrAesCbc = 12;
constexpr quint16 kEncrAesGcm16 = 20;
constexpr quint16 kPrfHmacSha256 = 5;
constexpr quint16 kIntegHmacSha256 = 12;
// The top bit says that a two-byte value follows directly in place of a length, so 0x8000 | 14
// gives 0x800E and the whole attribute takes four bytes.
constexpr quint16 kAttributeKeyLength = 0x800E; // TV format, type 14

constexpr quint8 kProtocolIke = 1;
constexpr quint8 kFlagInitiator = 0x08;
constexpr quint8 kFlagResponse = 0x20;
// Same value as kFlagResponse, but for another header byte: here the high four bits are the major
// version 2 and the low four the minor version 0.
constexpr quint8 kVersion2 = 0x20;

constexpr int kModp2048Bytes = 256;
constexpr int kEcp256CoordinateBytes = 32;

// Does no range check of its own: the caller must already have shown that two bytes exist at `at`.
// The parsers below test the size before each call, so keep that order when adding a read.
quint16 get16(QByteArrayView bytes, qsizetype at)
{
    return qFromBigEndian<quint16>(bytes.data() + at);
}

// One payload: generic header then body.
QByteArray payload(quint8 next, const QByteArray &body)
{
    QByteArray out;
    // `next` is the type of the payload that follows this one, not of `body`; a payload's own type
    // stands in the header before it.
    out.append(char(next));
    out.append(char(0));
    BigEndian::append<quint16>(out, quint16(4 + body.size()));
    return out + body;
}

// A key length adds a four-byte attribute, which is why the length is 12 instead of 8. For
// example, transform(false, kTransformEncr, kEncrAesGcm16, 256) gives 03 00 00 0C 01 00 00 14 80
// 0E 01 00, where the leading 3 says that another transform follows and 0 would mark the last.
QByteArray transform(bool last, quint8 type, quint16 id, int keyBits = 0)
{
    QByteArray out;
    out.append(char(last ? 0 : 3));
    out.append(char(0));
    BigEndian::append<quint16>(out, keyBits ? 12 : 8);
    out.append(char(type));
    out.append(char(0));
    BigEndian::append<quint16>(out, id);
    if (keyBits) {
        BigEndian::append<quint16>(out, kAttributeKeyLength);
        BigEndian::append<quint16>(out, quint16(keyBits));
    }
    return out;
}

// The length covers the eight header bytes as well as the transforms. Proposal 1 of request() has
// two 12-byte and four 8-byte transforms, 56 bytes, so its length field says 64 and its count byte
// 6. The caller must pass `last` in step with the transforms' own last marks, since neither is
// derived from the other.
QByteArray proposal(bool last, quint8 number, const QList<QByteArray> &transforms)
{
    QByteArray body;
    for (const QByteArray &t : transforms)
        body += t;
    QByteArray out;
    out.append(char(last ? 0 : 2));
    out.append(char(0));
    BigEndian::append<quint16>(out, quint16(8 + body.size()));
    out.append(char(number));
    out.append(char(kProtocolIke));
    out.append(char(0)); // no SPI in IKE_SA_INIT
    out.append(char(transforms.size()));
    return out + body;
}

QByteArray notifyBody(quint16 type, const QByteArray &data)
{
    QByteArray out;
    out.append(char(0)); // protocol id: these notifies concern the IKE SA being made
    out.append(char(0)); // no SPI
    BigEndian::append<quint16>(out, type);
    return out + data;
}

// Ids without a name keep their number, so the text still tells what the gateway chose. A key
// length goes at the end, as in AES-GCM-16-256. The result is not empty for any input, which lets
// chosenProposal() use an empty string for failure.
QString transformName(quint8 type, quint16 id, int keyBits)
{
    QString name;
    switch (type) {
    case kTransformEncr:
        name = id == kEncrAesCbc     ? QStringLiteral("AES-CBC")
               : id == kEncrAesGcm16 ? QStringLiteral("AES-GCM-16")
                                     : QStringLiteral("ENCR %1").arg(id);
        break;
    case kTransformPrf:
        name = id == kPrfHmacSha256 ? QStringLiteral("PRF-HMAC-SHA2-256") : QStringLiteral("PRF %1").arg(id);
        break;
    case kTransformInteg:
        name = id == kIntegHmacSha256 ? QStringLiteral("HMAC-SHA2-256-128") : QStringLiteral("INTEG %1").arg(id);
        break;
    case kTransformDh:
        name = id == 14   ? QStringLiteral("MODP-2048")
               : id == 19 ? QStringLiteral("ECP-256")
                          : QStringLiteral("DH %1").arg(id);
        break;
    default:
        name = QStringLiteral("transform %1/%2").arg(type).arg(id);
    }
    if (keyBits)
        name += u'-' + QString::number(keyBits);
    return name;
}

// Takes the answer by value, so fields filled in so far, such as responderSpi, reach the result
// while the caller's own copy keeps its kind and reason.
IkeSaInit::Answer verdict(IkeSaInit::Answer answer, IkeSaInit::Answer::Kind kind, const QString &reason)
{
    answer.kind = kind;
    answer.reason = reason;
    return answer;
}

// The SA payload of a response: exactly one proposal, its transforms named.
// Empty with `reason` set when the body is not well formed.
QString chosenProposal(QByteArrayView body, quint16 *group, QString *reason)
{
    // The fixed part of a proposal is eight bytes, and the reads up to body[7] below rely on this
    // check.
    if (body.size() < 8) {
        *reason = QStringLiteral("the SA payload holds no proposal");
        return {};
    }
    const quint16 length = get16(body, 2);
    if (quint8(body[0]) != 0 || length != body.size()) {
        *reason = QStringLiteral("the SA payload of a response must hold exactly one proposal");
        return {};
    }
    const int spiSize = quint8(body[6]);
    const int count = quint8(body[7]);
    // The SPI size comes from the peer and is not checked here. If it points past the end, the
    // first test in the loop catches it; with a transform count of 0, the check after the loop
    // does.
    qsizetype at = 8 + spiSize;
    // Named in transform type order (ENCR, PRF, INTEG, DH), whatever order
    // the gateway wrote them in.
    QList<std::pair<quint8, QString>> names;
    for (int i = 0; i < count; ++i) {
        if (at + 8 > body.size()) {
            *reason = QStringLiteral("the chosen proposal is cut short");
            return {};
        }
        const quint16 tlength = get16(body, at + 2);
        const bool last = quint8(body[at]) == 0;
        // A length of at least 8 keeps the reads at offsets 4 and 6 inside the transform and makes
        // the loop move forward. The last mark must also agree with the count: with count 4, only
        // the fourth transform may carry 0.
        if (tlength < 8 || at + tlength > body.size() || last != (i == count - 1)) {
            *reason = QStringLiteral("transform %1 of the chosen proposal is malformed").arg(i + 1);
            return {};
        }
        const quint8 type = quint8(body[at + 4]);
        const quint16 id = get16(body, at + 6);
        int keyBits = 0;
        // Looks only at the first attribute. The length test comes first because it is what proves
        // that the four bytes from offset 8 exist.
        if (tlength >= 12 && get16(body, at + 8) == kAttributeKeyLength)
            keyBits = get16(body, at + 10);
        // Written before the proposal has passed all its checks, so the group means something only
        // when the returned string is not empty. parseAnswer() tests the two in that order.
        if (type == kTransformDh)
            *group = id;
        names.append({type, transformName(type, id, keyBits)});
        at += tlength;
    }
    if (at != body.size() || names.isEmpty()) {
        *reason = QStringLiteral("the chosen proposal's transforms do not fill it");
        return {};
    }
    // RFC 7296 3.3.3: an IKE proposal always has ENCR, PRF and DH (INTEG
    // only without an AEAD cipher).
    for (const quint8 needed : {kTransformEncr, kTransformPrf, kTransformDh}) {
        if (std::none_of(names.cbegin(), names.cend(), [needed](const auto &n) { return n.first == needed; })) {
            *reason = QStringLiteral("the chosen proposal has no %1 transform")
                          .arg(needed == kTransformEncr  ? QStringLiteral("encryption")
                               : needed == kTransformPrf ? QStringLiteral("PRF")
                                                         : QStringLiteral("Diffie-Hellman"));
            return {};
        }
    }
    // Sorting by type number gives one fixed wording, for example
    // AES-CBC-256/PRF-HMAC-SHA2-256/HMAC-SHA2-256-128/MODP-2048. The stable sort keeps transforms
    // of equal type in the order they arrived.
    std::stable_sort(names.begin(), names.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList ordered;
    for (const auto &name : names)
        ordered.append(name.second);
    return ordered.join(u'/');
}

} // namespace

IkeSaInit::IkeSaInit(DhGroup group) : m_group(group)
{
    // One draw of 40 bytes serves both values: the first 8 become the SPI, the other 32 the nonce.
    // If it fails, the constructor returns before making a key, and isValid() reports false.
    unsigned char random[8 + kNonceBytes];
    if (RAND_bytes(random, sizeof random) != 1) {
        m_error = QStringLiteral("OpenSSL's random generator failed");
        return;
    }
    m_spi = qFromBigEndian<quint64>(random);
    // An SPI of zero would mean "none" (RFC 7296 3.1).
    if (m_spi == 0)
        m_spi = 1;
    m_nonce = QByteArray(reinterpret_cast<const char *>(random + 8), kNonceBytes);
    makeKeyExchange();
}

// Uses the SPI and nonce as given, without replacing a zero SPI or checking the nonce's length.
// The key pair is still random, so the KE data differs from object to object even with equal
// arguments.
IkeSaInit::IkeSaInit(DhGroup group, quint64 spi, const QByteArray &nonce) : m_group(group), m_spi(spi), m_nonce(nonce)
{
    makeKeyExchange();
}

bool IkeSaInit::isSupportedGroup(quint16 group)
{
    return group == quint16(DhGroup::Modp2048) || group == quint16(DhGroup::Ecp256);
}

// Success is judged by m_keData alone: each step that fails leaves it empty, and the single test
// at the end turns that into m_error. The key is owned by a local pointer, so the private value is
// freed on return.
void IkeSaInit::makeKeyExchange()
{
    using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
    using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    Pkey key(nullptr, EVP_PKEY_free);
    if (m_group == DhGroup::Modp2048) {
        // Group 14 is RFC 3526's 2048-bit MODP group, "modp_2048" to OpenSSL.
        PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr), EVP_PKEY_CTX_free);
        // A writable array because OpenSSL's constructor takes a plain char pointer; the size 0
        // passed with it makes OpenSSL measure the string itself. The array must outlive the
        // set_params call that reads it.
        char groupName[] = "modp_2048";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, groupName, 0),
                                     OSSL_PARAM_construct_end()};
        EVP_PKEY *made = nullptr;
        if (ctx && EVP_PKEY_keygen_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_params(ctx.get(), params) == 1
            && EVP_PKEY_generate(ctx.get(), &made) == 1)
            key.reset(made);
        // Starts as null so that OpenSSL allocates the number, which then belongs to this
        // function. BN_free accepts null, so the one call below covers failure too.
        BIGNUM *pub = nullptr;
        if (key && EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, &pub) == 1) {
            // RFC 7296 3.4: the public value padded to the prime's length.
            m_keData = QByteArray(kModp2048Bytes, '\0');
            // Without the padding, a public value whose top byte is zero would come out at 255
            // bytes and no longer match the group's fixed size.
            if (BN_bn2binpad(pub, reinterpret_cast<unsigned char *>(m_keData.data()), kModp2048Bytes) != kModp2048Bytes)
                m_keData.clear();
        }
        BN_free(pub);
    } else {
        key.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        // Room for the uncompressed form only: 1 + 32 + 32 = 65 bytes. Comparing the returned
        // length and the first byte with that form keeps any other encoding from being cut into x
        // and y.
        unsigned char point[1 + 2 * kEcp256CoordinateBytes];
        size_t length = 0;
        // RFC 5903 7: the KE data is x then y, without the 0x04 of SEC1.
        if (key
            && EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                               &length)
                   == 1
            && length == sizeof point && point[0] == 0x04)
            m_keData = QByteArray(reinterpret_cast<const char *>(point + 1), 2 * kEcp256CoordinateBytes);
    }
    if (m_keData.isEmpty())
        m_error = QStringLiteral("OpenSSL could not make a key pair for Diffie-Hellman group %1").arg(quint16(m_group));
}

namespace {

// Hashes the fields back to back without separators: 8 + 8 + 4 + 2 = 22 bytes for IPv4, 34 for
// IPv6. The result is the 20-byte SHA-1 digest, or empty if OpenSSL fails.
QByteArray natHash(quint64 initiatorSpi, quint64 responderSpi, QByteArrayView address, quint16 port)
{
    QByteArray input;
    BigEndian::append<quint64>(input, initiatorSpi);
    BigEndian::append<quint64>(input, responderSpi);
    input += address;
    BigEndian::append<quint16>(input, port);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(input.constData(), size_t(input.size()), digest, &length, EVP_sha1(), nullptr) != 1)
        return {};
    return QByteArray(reinterpret_cast<const char *>(digest), int(length));
}

} // namespace

QByteArray IkeSaInit::natDetectionHash(quint64 initiatorSpi, quint64 responderSpi, quint32 ipv4Address, quint16 port)
{
    QByteArray address;
    // Turns the host-order number into network order, so 0x0A000001 is hashed as 0A 00 00 01.
    BigEndian::append<quint32>(address, ipv4Address);
    return natHash(initiatorSpi, responderSpi, address, port);
}

QByteArray IkeSaInit::natDetectionHash(quint64 initiatorSpi, quint64 responderSpi, const Nat64::Ipv6Bytes &ipv6Address,
                                       quint16 port)
{
    return natHash(initiatorSpi, responderSpi,
                   QByteArrayView(reinterpret_cast<const char *>(ipv6Address.data()), qsizetype(ipv6Address.size())),
                   port);
}

// Returns an empty array when construction failed, so callers can test either that or isValid().
// It is const and draws no random bytes: the same arguments give the same datagram each time.
QByteArray IkeSaInit::request(const Endpoints &endpoints, bool nonEspMarker, const QByteArray &cookie) const
{
    if (!isValid())
        return {};
    const quint16 chosen = quint16(m_group);
    const quint16 other = m_group == DhGroup::Modp2048 ? quint16(DhGroup::Ecp256) : quint16(DhGroup::Modp2048);
    // Proposal 1: AES-CBC with SHA-256 integrity, the classic suite every
    // gateway has; proposal 2: AES-GCM (AEAD, so no integrity transform, RFC
    // 5282 8). Both offer our KE group first, then the other one, so a
    // gateway that wants the other answers INVALID_KE_PAYLOAD.
    const QByteArray sa = proposal(false, 1,
                                   {transform(false, kTransformEncr, kEncrAesCbc, 256),
                                    transform(false, kTransformEncr, kEncrAesCbc, 128),
                                    transform(false, kTransformPrf, kPrfHmacSha256),
                                    transform(false, kTransformInteg, kIntegHmacSha256),
                                    transform(false, kTransformDh, chosen), transform(true, kTransformDh, other)})
                          + proposal(true, 2,
                                     {transform(false, kTransformEncr, kEncrAesGcm16, 256),
                                      transform(false, kTransformEncr, kEncrAesGcm16, 128),
                                      transform(false, kTransformPrf, kPrfHmacSha256),
                                      transform(false, kTransformDh, chosen), transform(true, kTransformDh, other)});
    QByteArray ke;
    BigEndian::append<quint16>(ke, chosen);
    // Two reserved bytes stand between the group number and the public value, so the KE body is 4
    // bytes longer than m_keData.
    BigEndian::append<quint16>(ke, 0);
    ke += m_keData;

    // The type passed to payload() runs one step ahead of the body: the SA body goes out with
    // kPayloadKe because KE comes next. Moving, adding or removing a payload therefore means
    // changing the type given to the one before it, or the header's first type.
    QByteArray payloads;
    if (!cookie.isEmpty())
        payloads += payload(kPayloadSa, notifyBody(kCookie, cookie));
    payloads += payload(kPayloadKe, sa);
    payloads += payload(kPayloadNonce, ke);
    payloads += payload(kPayloadNotify, m_nonce);
    // RFC 7296 2.23: over IPv6 the hashes take the 16-byte addresses.
    const auto hash = [this](quint32 ipv4, const std::optional<Nat64::Ipv6Bytes> &ipv6, quint16 port) {
        // The responder SPI is 0 because the gateway has not picked one yet; it must match the
        // zero written in the header below.
        return ipv6 ? natDetectionHash(m_spi, 0, *ipv6, port) : natDetectionHash(m_spi, 0, ipv4, port);
    };
    payloads += payload(kPayloadNotify, notifyBody(kNatDetectionSourceIp,
                                                   hash(endpoints.source, endpoints.source6, endpoints.sourcePort)));
    payloads += payload(kPayloadNone,
                        notifyBody(kNatDetectionDestinationIp,
                                   hash(endpoints.destination, endpoints.destination6, endpoints.destinationPort)));

    QByteArray message;
    if (nonEspMarker)
        message = QByteArray(kNonEspMarkerBytes, '\0');
    BigEndian::append<quint64>(message, m_spi);
    BigEndian::append<quint64>(message, 0);
    // Must name whatever payload was put first above: the cookie notify if there is one, otherwise
    // SA.
    message.append(char(cookie.isEmpty() ? kPayloadSa : kPayloadNotify));
    message.append(char(kVersion2));
    message.append(char(kExchangeIkeSaInit));
    message.append(char(kFlagInitiator));
    BigEndian::append<quint32>(message, 0);
    // The marker is not counted, as it is not part of the IKE message. Without a cookie the
    // payloads are SA 124, KE 264 for MODP-2048 or 72 for ECP-256, nonce 36 and two notifies of
    // 28, so the field says 508 or 316.
    BigEndian::append<quint32>(message, quint32(kHeaderBytes + payloads.size()));
    return message + payloads;
}

QString IkeSaInit::notifyName(quint16 type)
{
    switch (type) {
    case 1:
        return QStringLiteral("UNSUPPORTED_CRITICAL_PAYLOAD");
    case 4:
        return QStringLiteral("INVALID_IKE_SPI");
    case 5:
        return QStringLiteral("INVALID_MAJOR_VERSION");
    case 7:
        return QStringLiteral("INVALID_SYNTAX");
    case 9:
        return QStringLiteral("INVALID_MESSAGE_ID");
    case kNoProposalChosen:
        return QStringLiteral("NO_PROPOSAL_CHOSEN");
    case kInvalidKePayload:
        return QStringLiteral("INVALID_KE_PAYLOAD");
    case 24:
        return QStringLiteral("AUTHENTICATION_FAILED");
    case 43:
        return QStringLiteral("TEMPORARY_FAILURE");
    case kCookie:
        return QStringLiteral("COOKIE");
    default:
        return QStringLiteral("notify %1").arg(type);
    }
}

IkeSaInit::Answer IkeSaInit::parseAnswer(const QByteArray &datagram, quint64 ourSpi, bool nonEspMarker)
{
    // Checks in order, each with its reason:
    // 1. the size is within the cap; on port 4500 the non-ESP marker;
    // 2. a whole header, our initiator SPI (else it answers someone else);
    // 3. IKEv2, IKE_SA_INIT, the response flag without the initiator flag,
    //    message id 0, and a length that is exactly the datagram;
    // 4. every payload header lies inside the message, at most kMaxPayloads;
    // 5. an error notify or COOKIE answers on its own (RFC 7296 2.6, 1.2);
    // 6. otherwise a response carries SA, KE and Nonce, a responder SPI,
    //    and exactly one proposal.
    Answer answer;
    QByteArrayView message(datagram);
    if (message.size() > kMaxMessageBytes + kNonEspMarkerBytes)
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("%1 bytes: longer than any IKE_SA_INIT answer").arg(message.size()));
    if (nonEspMarker) {
        if (message.size() < kNonEspMarkerBytes || get16(message, 0) != 0 || get16(message, 2) != 0)
            return verdict(answer, Answer::Malformed,
                           QStringLiteral("no non-ESP marker: not an IKE message on the NAT-T port"));
        // From here on offsets count from the start of the IKE header, with or without a marker.
        message = message.sliced(kNonEspMarkerBytes);
    }
    if (message.size() < kHeaderBytes)
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("%1 bytes: shorter than an IKE header").arg(message.size()));
    // Tested before the other header fields, so a datagram with a foreign SPI is reported as
    // NotOurs even if the rest of its header is wrong too.
    if (qFromBigEndian<quint64>(message.data()) != ourSpi)
        return verdict(answer, Answer::NotOurs, QStringLiteral("another initiator SPI: not an answer to our request"));
    answer.responderSpi = qFromBigEndian<quint64>(message.data() + 8);
    const quint8 version = quint8(message[17]);
    const quint8 exchange = quint8(message[18]);
    const quint8 flags = quint8(message[19]);
    // Only the major version counts: 0x21 passes as version 2.1, while 0x10 is refused.
    if (version >> 4 != 2)
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("IKE version %1.%2, not IKEv2").arg(version >> 4).arg(version & 0x0F));
    if (exchange != kExchangeIkeSaInit)
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("exchange type %1 instead of IKE_SA_INIT").arg(exchange));
    if (!(flags & kFlagResponse) || (flags & kFlagInitiator))
        return verdict(answer, Answer::NotOurs, QStringLiteral("not flagged as the responder's answer"));
    if (qFromBigEndian<quint32>(message.data() + 20) != 0)
        return verdict(answer, Answer::Malformed, QStringLiteral("message id is not 0"));
    const quint32 length = qFromBigEndian<quint32>(message.data() + 24);
    if (length != quint32(message.size()))
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("the header says %1 bytes, the datagram has %2").arg(length).arg(message.size()));

    bool haveSa = false;
    bool haveKe = false;
    bool haveNonce = false;
    QString saReason;
    quint16 keGroup = 0;
    quint8 next = quint8(message[16]);
    qsizetype at = kHeaderBytes;
    int count = 0;
    std::optional<Answer> notify;
    while (next != kPayloadNone) {
        // Bounds the walk and also numbers the payloads from 1 for the reasons below.
        if (++count > kMaxPayloads)
            return verdict(answer, Answer::Malformed, QStringLiteral("more than %1 payloads").arg(kMaxPayloads));
        if (at + 4 > message.size())
            return verdict(answer, Answer::Malformed,
                           QStringLiteral("payload %1 starts past the end of the message").arg(count));
        const quint8 type = next;
        next = quint8(message[at]);
        const quint16 plength = get16(message, at + 2);
        // A length of 4 is an empty body and is allowed here. Anything smaller would leave the
        // walk standing still or make the body's size negative.
        if (plength < 4 || at + plength > message.size())
            return verdict(
                answer, Answer::Malformed,
                QStringLiteral("payload %1 has a length of %2 bytes that does not fit").arg(count).arg(plength));
        const QByteArrayView body = message.sliced(at + 4, plength - 4);
        // Moves on before the body is judged, so payload types without a branch below, such as
        // vendor ids, are simply stepped over.
        at += plength;
        if (type == kPayloadSa) {
            haveSa = true;
            // A bad proposal is only noted in saReason, not returned at once, because an error
            // notify later in the message takes precedence.
            answer.chosen = chosenProposal(body, &answer.group, &saReason);
        } else if (type == kPayloadKe) {
            if (body.size() < 4)
                return verdict(answer, Answer::Malformed, QStringLiteral("the KE payload is cut short"));
            haveKe = true;
            keGroup = get16(body, 0);
        } else if (type == kPayloadNonce) {
            // RFC 7296 3.9: 16 to 256 bytes.
            if (body.size() < 16 || body.size() > 256)
                return verdict(answer, Answer::Malformed,
                               QStringLiteral("a nonce of %1 bytes (16 to 256 allowed)").arg(body.size()));
            haveNonce = true;
        } else if (type == kPayloadNotify) {
            // The size test on the left must come first, since the right side reads the SPI size
            // from body[1]. With an SPI size of 0 the notify data starts at offset 4.
            if (body.size() < 4 || body.size() < 4 + quint8(body[1]))
                return verdict(answer, Answer::Malformed, QStringLiteral("a notify payload is cut short"));
            // Types below 16384 are errors. Of the status types above, only COOKIE is acted on;
            // others, such as the gateway's own NAT detection hashes, match neither branch and are
            // ignored.
            const quint16 notifyType = get16(body, 2);
            if (notifyType == 0)
                return verdict(answer, Answer::Malformed, QStringLiteral("a notify of the reserved type 0"));
            const QByteArrayView data = body.sliced(4 + quint8(body[1]));
            // The first error notify decides; a COOKIE only when no error came.
            if (notifyType < 16384 && (!notify || notify->kind == Answer::Cookie)) {
                // A copy, so that the notify's fields do not leak into `answer`. The verdict waits
                // in `notify` until the walk ends, and a malformed payload further on still makes
                // the whole message Malformed.
                Answer error = answer;
                error.notifyType = notifyType;
                if (notifyType == kNoProposalChosen) {
                    notify = verdict(error, Answer::NoProposalChosen,
                                     QStringLiteral("NO_PROPOSAL_CHOSEN: IKEv2 spoken, none of our proposals taken"));
                } else if (notifyType == kInvalidKePayload) {
                    if (data.size() != 2)
                        return verdict(answer, Answer::Malformed,
                                       QStringLiteral("INVALID_KE_PAYLOAD without a two-byte group"));
                    error.group = get16(data, 0);
                    notify = verdict(error, Answer::InvalidKe,
                                     QStringLiteral("INVALID_KE_PAYLOAD: the gateway asks for Diffie-Hellman group %1")
                                         .arg(error.group));
                } else {
                    notify = verdict(
                        error, Answer::ErrorNotify,
                        QStringLiteral("error notify %1 (%2)").arg(notifyName(notifyType)).arg(notifyType));
                }
            } else if (notifyType == kCookie && !notify) {
                if (data.isEmpty() || data.size() > kMaxCookieBytes)
                    return verdict(
                        answer, Answer::Malformed,
                        QStringLiteral("a COOKIE of %1 bytes (1 to %2 allowed)").arg(data.size()).arg(kMaxCookieBytes));
                Answer cookie = answer;
                cookie.notifyType = notifyType;
                cookie.cookie = data.toByteArray();
                notify = verdict(cookie, Answer::Cookie,
                                 QStringLiteral("COOKIE: the gateway asks for its cookie to be echoed"));
            }
        }
    }
    // The chain can end, with a next type of 0, before the bytes do. Each accepted payload fitted,
    // so `at` is never past the end and the count in the reason is positive.
    if (at != message.size())
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("%1 bytes after the last payload").arg(message.size() - at));
    // Has to come before the check for required payloads, because a gateway that refuses or asks
    // for a cookie sends no SA, KE or nonce.
    if (notify)
        return *notify;
    if (!haveSa || !haveKe || !haveNonce)
        return verdict(answer, Answer::Malformed,
                       QStringLiteral("an IKE_SA_INIT response without %1")
                           .arg(!haveSa   ? QStringLiteral("an SA payload")
                                : !haveKe ? QStringLiteral("a KE payload")
                                          : QStringLiteral("a nonce")));
    // An empty string means that chosenProposal() failed, and the reason it noted is reported only
    // now.
    if (answer.chosen.isEmpty())
        return verdict(answer, Answer::Malformed, saReason);
    if (answer.responderSpi == 0)
        return verdict(answer, Answer::Malformed, QStringLiteral("an IKE_SA_INIT response without a responder SPI"));
    // We offer groups 14 and 19 only; any other choice (0 is NONE) breaks
    // the protocol.
    if (!isSupportedGroup(answer.group))
        return verdict(
            answer, Answer::Malformed,
            QStringLiteral("the gateway chose Diffie-Hellman group %1, which we did not offer").arg(answer.group));
    // Both places name a group and must agree: a KE for group 14 beside a proposal that chose 19
    // is refused.
    if (keGroup != answer.group)
        return verdict(
            answer, Answer::Malformed,
            QStringLiteral("KE for group %1 while the chosen proposal says %2").arg(keGroup).arg(answer.group));
    return verdict(answer, Answer::SaInitResponse, QStringLiteral("IKE_SA_INIT response: %1").arg(answer.chosen));
}
