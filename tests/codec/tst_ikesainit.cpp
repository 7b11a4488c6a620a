// The IKE_SA_INIT request field by field (header, proposals, KE data that
// OpenSSL accepts as a public value, nonce, NAT detection hashes, cookie
// retry, non-ESP marker) and a table of answers: responses, error notifies,
// cookies, answers to someone else, and malformed messages.
#include "codec/IkeSaInit.h"

#include <QTest>
#include <QtEndian>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

namespace {

// Eight different bytes, so a swapped or shifted byte order shows up in a comparison. The hex
// strings in the hash tests begin with these same bytes.
constexpr quint64 kSpi = 0x1122334455667788ULL;
constexpr quint64 kResponderSpi = 0x99AABBCCDDEEFF00ULL;
using Kind = IkeSaInit::Answer::Kind;

// IKE fields are big-endian. The explicit length of 2 matters because the buffer has no terminator
// and often holds a zero byte.
void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToBigEndian(v, b);
    out.append(b, 2);
}

// The body excludes the 4-byte payload header. The type does not go into the payload's own header
// on the wire: message() writes it into the header before it.
struct Payload
{
    quint8 type;
    QByteArray body;
};

// One message as a responder would write it.
QByteArray message(const QList<Payload> &payloads, quint64 spi = kSpi, quint64 responderSpi = kResponderSpi,
                   quint8 flags = 0x20, quint8 version = 0x20, quint8 exchange = 34, quint32 messageId = 0,
                   int lengthDelta = 0)
{
    QByteArray body;
    // Each payload header names the type of the payload after it, and the last one says 0. For
    // response() the IKE header says 33 and the payload headers say 34, 40, 41, 41, 0.
    for (qsizetype i = 0; i < payloads.size(); ++i) {
        body.append(char(i + 1 < payloads.size() ? payloads[i + 1].type : 0));
        body.append(char(0));
        // The length counts the 4-byte payload header too, so the 32-byte nonce is written as 36.
        put16(body, quint16(4 + payloads[i].body.size()));
        body += payloads[i].body;
    }
    // The fixed header has 28 bytes: SPIs at 0 and 8, first payload type at 16, version, exchange
    // and flags at 17 to 19, message id at 20 and total length at 24.
    QByteArray out(28, '\0');
    qToBigEndian(spi, out.data());
    qToBigEndian(responderSpi, out.data() + 8);
    out[16] = char(payloads.isEmpty() ? 0 : payloads[0].type);
    out[17] = char(version);
    out[18] = char(exchange);
    out[19] = char(flags);
    qToBigEndian(messageId, out.data() + 20);
    // lengthDelta falsifies only this field and leaves the bytes as they are, so a case can make
    // the header disagree with the real size by exactly one.
    qToBigEndian(quint32(28 + body.size() + lengthDelta), out.data() + 24);
    return out + body;
}

// The first byte is 3 while another transform follows and 0 on the last. A key length adds a
// 4-byte attribute and raises the length from 8 to 12: transform(false, 1, 12, 128) gives 03 00 00
// 0C 01 00 00 0C 80 0E 00 80.
QByteArray transform(bool last, quint8 type, quint16 id, quint16 keyBits = 0)
{
    QByteArray t;
    t.append(char(last ? 0 : 3));
    t.append(char(0));
    put16(t, keyBits ? 12 : 8);
    t.append(char(type));
    t.append(char(0));
    put16(t, id);
    if (keyBits) {
        put16(t, 0x800E);
        put16(t, keyBits);
    }
    return t;
}

// Writes an 8-byte header (more-follows marker, length, proposal number 1, protocol 1 for IKE, no
// SPI, transform count), then the transforms. The length covers both: the four transforms of
// chosenSa() take 12 + 8 + 8 + 8 = 36 bytes, so it says 44.
QByteArray proposal(const QList<QByteArray> &transforms, bool last = true)
{
    QByteArray body;
    for (const QByteArray &t : transforms)
        body += t;
    QByteArray p;
    p.append(char(last ? 0 : 2));
    p.append(char(0));
    put16(p, quint16(8 + body.size()));
    p.append(char(1));
    p.append(char(1));
    p.append(char(0));
    p.append(char(transforms.size()));
    return p + body;
}

// The way charon writes its choice: ENCR, INTEG, PRF, DH.
QByteArray chosenSa(quint16 group = 14)
{
    // Only the final transform carries the last flag. The group is a parameter so that
    // answers_data() can also choose groups that were not offered.
    return proposal(
        {transform(false, 1, 12, 128), transform(false, 3, 12), transform(false, 2, 5), transform(true, 4, group)});
}

// The group number and two reserved bytes come before the data. The data is filler rather than a
// computed public value, and the rows that expect a valid response use it too.
QByteArray ke(quint16 group = 14, int size = 256)
{
    QByteArray k;
    put16(k, group);
    put16(k, 0);
    return k + QByteArray(size, '\x5A');
}

// The two leading zero bytes are the protocol id and the SPI size, so the data follows the type
// directly: notify(14) is 00 00 00 0E.
QByteArray notify(quint16 type, const QByteArray &data = QByteArray())
{
    QByteArray n(2, '\0');
    put16(n, type);
    return n + data;
}

const QByteArray kNonce(32, '\x42');

// The order is relied on by index: answers_data() edits or removes entry 0 as the SA, 1 as the KE
// and 2 as the nonce. The KE size follows the group, 64 bytes for 19 and 256 otherwise.
QList<Payload> response(quint16 group = 14)
{
    return {{33, chosenSa(group)},
            {34, ke(group, group == 19 ? 64 : 256)},
            {40, kNonce},
            {41, notify(16388, QByteArray(20, '\1'))},
            {41, notify(16389, QByteArray(20, '\2'))}};
}

// Parallel lists: bodies[i] belongs to types[i] and comes without its 4-byte payload header.
struct Walked
{
    QList<quint8> types;
    QList<QByteArray> bodies;
};

// Walks a message's payload chain as the RFC lays it out.
Walked walk(const QByteArray &m)
{
    Walked w;
    quint8 next = quint8(m[16]);
    qsizetype at = 28;
    // Stops at type 0 or when fewer than 4 bytes are left. A chain that is cut off simply yields
    // fewer entries, which is why the callers compare the whole list of types before they index
    // into the bodies.
    while (next != 0 && at + 4 <= m.size()) {
        const quint16 length = qFromBigEndian<quint16>(m.constData() + at + 2);
        // The type was read from the previous header, so it has to be recorded before the line
        // below replaces it with the type of the following payload.
        w.types.append(next);
        w.bodies.append(m.mid(at + 4, length - 4));
        next = quint8(m[at]);
        at += length;
    }
    return w;
}

} // namespace

// Qt Test runs the private slots as test functions. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once per row.
class TestIkeSaInit : public QObject
{
    Q_OBJECT

private slots:
    void request_data()
    {
        QTest::addColumn<int>("group");
        QTest::addColumn<int>("keBytes");
        // The sizes are those of the bare public values: 2048 / 8 = 256 bytes for MODP, and two
        // 32-byte coordinates for P-256 without the leading point format byte.
        QTest::addRow("MODP 2048") << int(IkeSaInit::DhGroup::Modp2048) << 256;
        QTest::addRow("ECP 256") << int(IkeSaInit::DhGroup::Ecp256) << 64;
    }

    void request()
    {
        QFETCH(int, group);
        QFETCH(int, keBytes);
        // Fixing the SPI and the nonce makes those fields predictable. The key pair is not passed
        // in, so the KE data is compared with what the object itself reports.
        const IkeSaInit ike(IkeSaInit::DhGroup(group), kSpi, kNonce);
        QVERIFY2(ike.isValid(), qPrintable(ike.error()));
        const IkeSaInit::Endpoints ends{0xC6120001, 40000, 0xC6120002, 500}; // 198.18.0.1 -> 198.18.0.2
        const QByteArray m = ike.request(ends, false);

        QCOMPARE(qFromBigEndian<quint64>(m.constData()), kSpi);
        // The responder's SPI is still unknown in the first message, so it must be zero. The same
        // zero goes into the NAT detection hashes below.
        QCOMPARE(qFromBigEndian<quint64>(m.constData() + 8), quint64(0));
        QCOMPARE(quint8(m[17]), quint8(0x20)); // IKEv2
        QCOMPARE(quint8(m[18]), quint8(34));   // IKE_SA_INIT
        QCOMPARE(quint8(m[19]), quint8(0x08)); // initiator, request
        QCOMPARE(qFromBigEndian<quint32>(m.constData() + 20), quint32(0));
        QCOMPARE(qFromBigEndian<quint32>(m.constData() + 24), quint32(m.size()));

        const Walked w = walk(m);
        QCOMPARE(w.types, QList<quint8>({33, 34, 40, 41, 41}));
        // Two proposals: AES-CBC 256/128 + PRF + INTEG + our group + the other,
        // then AES-GCM-16 256/128 + PRF + our group + the other.
        const QByteArray sa = w.bodies[0];
        // 2 in the first byte means another proposal follows, and byte 7 is the transform count:
        // two ENCR, one PRF, one INTEG and two groups make 6.
        QCOMPARE(quint8(sa[0]), quint8(2));
        QCOMPARE(quint8(sa[7]), quint8(6));
        // The first proposal's length is also the offset of the second. That one must say 0 for
        // last, and it counts 5 transforms because AES-GCM brings its own integrity and needs no
        // INTEG.
        const quint16 first = qFromBigEndian<quint16>(sa.constData() + 2);
        QCOMPARE(quint8(sa[first]), quint8(0));
        QCOMPARE(quint8(sa[first + 7]), quint8(5));
        // The group that the KE payload was made for must come first and the other one last. For
        // group 14 that is 14 then 19, for group 19 the reverse.
        QVERIFY(sa.contains(transform(false, 4, quint16(group)) + transform(true, 4, group == 14 ? 19 : 14)));
        QVERIFY(sa.contains(transform(false, 1, 20, 256) + transform(false, 1, 20, 128)));
        QVERIFY(sa.contains(transform(false, 3, 12)));

        QCOMPARE(qFromBigEndian<quint16>(w.bodies[1].constData()), quint16(group));
        // The extra 4 bytes are the group number and the reserved field, which the next check
        // skips to reach the public value.
        QCOMPARE(w.bodies[1].size(), 4 + keBytes);
        QCOMPARE(ike.keyExchangeData(), w.bodies[1].mid(4));
        QCOMPARE(w.bodies[2], kNonce);

        // RFC 7296 2.23: SHA-1 of SPIi | SPIr (zero) | address | port.
        const auto sha1 = [](const QByteArray &input) {
            unsigned char digest[20];
            unsigned int length = 0;
            EVP_Digest(input.constData(), size_t(input.size()), digest, &length, EVP_sha1(), nullptr);
            return QByteArray(reinterpret_cast<const char *>(digest), 20);
        };
        // The 22 input bytes are kSpi, eight zero bytes, the address c6120001 and the port 9c40,
        // which is 40000. The destination ends in 01f4, which is 500.
        QCOMPARE(w.bodies[3], notify(16388, sha1(QByteArray::fromHex("11223344556677880000000000000000c61200019c40"))));
        QCOMPARE(w.bodies[4], notify(16389, sha1(QByteArray::fromHex("11223344556677880000000000000000c612000201f4"))));

        // Behind the non-ESP marker: four zero bytes, then the same message.
        const QByteArray natT = ike.request(ends, true);
        QCOMPARE(natT.left(4), QByteArray(4, '\0'));
        // Equality with m also shows two more things: the header's length does not count the
        // marker, and a second call on the same object reuses the same KE data.
        QCOMPARE(natT.mid(4), m);

        // The cookie retry: COOKIE first, everything else unchanged (2.6).
        const QByteArray cookie = QByteArray::fromHex("00112233445566778899aabbccddeeff");
        const QByteArray retry = ike.request(ends, false, cookie);
        QCOMPARE(quint8(retry[16]), quint8(41));
        const Walked r = walk(retry);
        QCOMPARE(r.types, QList<quint8>({41, 33, 34, 40, 41, 41}));
        QCOMPARE(r.bodies[0], notify(16390, cookie));
        // The COOKIE payload takes 4 + 4 + 16 = 24 bytes, so the original payloads must start at
        // offset 52 instead of 28. The headers are left out because first payload type and length
        // differ.
        QCOMPARE(retry.mid(28 + 4 + r.bodies[0].size()), m.mid(28));

        // Our own request reflected back is no answer.
        QCOMPARE(IkeSaInit::parseAnswer(m, kSpi, false).kind, Kind::NotOurs);
    }

    // RFC 7296 2.23: SHA-1 of SPIi | SPIr | address | port, the address in
    // 4 bytes for IPv4 and 16 for IPv6; the request hashes the family its
    // endpoints name.
    void natDetectionHash_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<quint16>("sourcePort");
        QTest::addColumn<QString>("destination");
        QTest::addColumn<quint16>("destinationPort");
        QTest::addColumn<QByteArray>("sourceInput"); // hex, what SHA-1 takes
        QTest::addColumn<QByteArray>("destinationInput");
        // The 16 bytes common to each row: kSpi and a zero responder SPI. Their size is why
        // natDetectionHash() finds an IPv4 address at offset 16 of the decoded input.
        const QByteArray spis = "11223344556677880000000000000000";
        QTest::addRow("IPv4") << "198.18.0.1" << quint16(40000) << "198.18.0.2" << quint16(500) << spis + "c61200019c40"
                              << spis + "c612000201f4";
        QTest::addRow("IPv6") << "2001:db8:70::1" << quint16(40000) << "2001:db8:70::10" << quint16(500)
                              << spis + "20010db80070000000000000000000019c40"
                              << spis + "20010db8007000000000000000000010" + "01f4";
        // Groups such as 102 drop a leading zero in text and must come back as 01 02. With
        // differing bytes along the address, a swapped pair changes the hash. Port 4500 is 1194 in
        // hex.
        QTest::addRow("IPv6, NAT-T, every byte of the address")
            << "fd00:102:304:506:708:90a:b0c:d0e" << quint16(4500) << "fd12:3456:789a:bcde:f012:3456:789a:bcde"
            << quint16(4500) << spis + "fd000102030405060708090a0b0c0d0e1194"
            << spis + "fd123456789abcdef0123456789abcde1194";
        // The mapped form must not be shortened to its 4 IPv4 bytes, since that would change the
        // hash input. Ports 1 and 65535 cover both ends of the range, as 0001 and ffff.
        QTest::addRow("IPv4-mapped IPv6 stays 16 bytes")
            << "::ffff:198.18.0.1" << quint16(1) << "::ffff:198.18.0.2" << quint16(65535)
            << spis + "00000000000000000000ffffc61200010001" << spis + "00000000000000000000ffffc6120002ffff";
    }

    void natDetectionHash()
    {
        QFETCH(QString, source);
        QFETCH(quint16, sourcePort);
        QFETCH(QString, destination);
        QFETCH(quint16, destinationPort);
        QFETCH(QByteArray, sourceInput);
        QFETCH(QByteArray, destinationInput);
        const auto sha1 = [](const QByteArray &hex) {
            const QByteArray input = QByteArray::fromHex(hex);
            unsigned char digest[20];
            unsigned int length = 0;
            EVP_Digest(input.constData(), size_t(input.size()), digest, &length, EVP_sha1(), nullptr);
            return QByteArray(reinterpret_cast<const char *>(digest), 20);
        };
        IkeSaInit::Endpoints ends;
        ends.sourcePort = sourcePort;
        ends.destinationPort = destinationPort;
        // A colon marks an IPv6 row. Setting source6 and destination6 is what makes request() hash
        // 16-byte addresses.
        if (source.contains(u':')) {
            ends.source6 = Ipv6Text::parse(source);
            ends.destination6 = Ipv6Text::parse(destination);
            // Both parsed values must be present before the next line dereferences one.
            QVERIFY(ends.source6 && ends.destination6);
            QCOMPARE(IkeSaInit::natDetectionHash(kSpi, 0, *ends.source6, sourcePort), sha1(sourceInput));
        } else {
            // IPv4 addresses are taken from the expected input, just after the two 8-byte SPIs, so
            // in such a row the text columns only select this branch.
            ends.source = qFromBigEndian<quint32>(QByteArray::fromHex(sourceInput).constData() + 16);
            ends.destination = qFromBigEndian<quint32>(QByteArray::fromHex(destinationInput).constData() + 16);
            QCOMPARE(IkeSaInit::natDetectionHash(kSpi, 0, ends.source, sourcePort), sha1(sourceInput));
        }
        const IkeSaInit ike(IkeSaInit::DhGroup::Ecp256, kSpi, kNonce);
        QVERIFY2(ike.isValid(), qPrintable(ike.error()));
        // The hash function was checked alone above. This checks the finished message, so a
        // failure only here points to how request() picks the family or places the hashes.
        const Walked w = walk(ike.request(ends, false));
        QCOMPARE(w.types, QList<quint8>({33, 34, 40, 41, 41}));
        QCOMPARE(w.bodies[3], notify(16388, sha1(sourceInput)));
        QCOMPARE(w.bodies[4], notify(16389, sha1(destinationInput)));
    }

    // The KE data must be a public value a gateway's OpenSSL takes: a point
    // on P-256, or a MODP value strictly between 1 and p - 1.
    void keyExchangeIsValid()
    {
        const IkeSaInit ecp(IkeSaInit::DhGroup::Ecp256);
        QVERIFY2(ecp.isValid(), qPrintable(ecp.error()));
        // OpenSSL expects the uncompressed point form, a 0x04 byte before X and Y. The KE data
        // omits that byte, so it is put back to make 65 bytes.
        QByteArray point = "\x04" + ecp.keyExchangeData();
        OSSL_PARAM_BLD *bld = OSSL_PARAM_BLD_new();
        OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
        // The builder keeps a reference to the buffer and copies it only in
        // OSSL_PARAM_BLD_to_param(), so point has to be a variable that lives until then. The
        // length 0 in the line above lets OpenSSL measure the string itself.
        OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), size_t(point.size()));
        OSSL_PARAM *params = OSSL_PARAM_BLD_to_param(bld);
        EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        EVP_PKEY *peer = nullptr;
        QVERIFY(EVP_PKEY_fromdata_init(ctx) == 1);
        QVERIFY(EVP_PKEY_fromdata(ctx, &peer, EVP_PKEY_PUBLIC_KEY, params) == 1);
        EVP_PKEY_CTX *check = EVP_PKEY_CTX_new_from_pkey(nullptr, peer, nullptr);
        // Importing the key is not taken as proof enough: this call runs OpenSSL's full check of
        // the public point, including that it lies on the curve.
        QCOMPARE(EVP_PKEY_public_check(check), 1);
        EVP_PKEY_CTX_free(check);
        EVP_PKEY_free(peer);
        EVP_PKEY_CTX_free(ctx);
        OSSL_PARAM_free(params);
        OSSL_PARAM_BLD_free(bld);

        const IkeSaInit modp(IkeSaInit::DhGroup::Modp2048);
        QVERIFY2(modp.isValid(), qPrintable(modp.error()));
        // With a null argument OpenSSL allocates the number, so the test owns p and frees it
        // below. This is the prime of group 14.
        BIGNUM *p = BN_get_rfc3526_prime_2048(nullptr);
        // Reads exactly 256 bytes as a big-endian number, so the KE data must be padded to the
        // full width of the prime even when the value is small.
        BIGNUM *y = BN_bin2bn(reinterpret_cast<const unsigned char *>(modp.keyExchangeData().constData()), 256,
                              nullptr);
        BIGNUM *pMinus1 = BN_dup(p);
        BN_sub_word(pMinus1, 1);
        // 0, 1 and p - 1 are ruled out because they would confine the shared secret to a trivial
        // value, whatever the other side's private key is.
        QVERIFY(BN_cmp(y, BN_value_one()) > 0);
        QVERIFY(BN_cmp(y, pMinus1) < 0);
        BN_free(pMinus1);
        BN_free(y);
        BN_free(p);

        // Each request is new: SPI, nonce and key pair.
        const IkeSaInit again(IkeSaInit::DhGroup::Ecp256);
        QVERIFY(again.spi() != ecp.spi());
        QVERIFY(again.keyExchangeData() != ecp.keyExchangeData());
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("datagram");
        // marker is what parseAnswer() is told to expect, not whether the datagram has one; two
        // rows below make them disagree. reason is a fragment that the answer's text must contain.
        QTest::addColumn<bool>("marker");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("reason");

        const int ok = int(Kind::SaInitResponse);
        const int bad = int(Kind::Malformed);
        QTest::addRow("response, MODP 2048")
            << message(response()) << false << ok << "AES-CBC-128/PRF-HMAC-SHA2-256/HMAC-SHA2-256-128/MODP-2048";
        QTest::addRow("response, ECP 256") << message(response(19)) << false << ok << "ECP-256";
        QTest::addRow("response behind the marker")
            << QByteArray(4, '\0') + message(response()) << true << ok << "IKE_SA_INIT response";
        QList<Payload> withVendor = response();
        // The extra payloads are well formed but not needed for the exchange, and must not stop
        // the response from being accepted.
        withVendor.append({43, QByteArray("strongSwan")});
        withVendor.append({38, QByteArray(21, '\3')});
        QTest::addRow("response with vendor id and CERTREQ") << message(withVendor) << false << ok << "MODP-2048";
        // A bare notify comes with a zero responder SPI and is still valid. The same zero with a
        // full SA response is malformed, as a later row shows.
        QTest::addRow("NO_PROPOSAL_CHOSEN")
            << message({{41, notify(14)}}, kSpi, 0) << false << int(Kind::NoProposalChosen) << "NO_PROPOSAL_CHOSEN";
        QTest::addRow("NO_PROPOSAL_CHOSEN behind the marker")
            << QByteArray(4, '\0') + message({{41, notify(14)}}, kSpi, 0) << true << int(Kind::NoProposalChosen)
            << "none of our proposals";
        // The explicit length 2 is needed because the data starts with a zero byte, which would
        // end a C string at once. 0x0013 is 19.
        QTest::addRow("INVALID_KE_PAYLOAD asking for 19")
            << message({{41, notify(17, QByteArray("\x00\x13", 2))}}, kSpi, 0) << false << int(Kind::InvalidKe)
            << "group 19";
        QTest::addRow("COOKIE") << message({{41, notify(16390, QByteArray(16, '\7'))}}, kSpi, 0) << false
                                << int(Kind::Cookie) << "cookie";
        QTest::addRow("INVALID_SYNTAX") << message({{41, notify(7)}}, kSpi, 0) << false << int(Kind::ErrorNotify)
                                        << "INVALID_SYNTAX (7)";
        // The cookie is placed first, so a parser that settled on the first notify it met would
        // fail this row.
        QTest::addRow("an error notify beats a cookie")
            << message({{41, notify(16390, QByteArray(8, '\7'))}, {41, notify(14)}}, kSpi, 0) << false
            << int(Kind::NoProposalChosen) << "NO_PROPOSAL_CHOSEN";

        QTest::addRow("another initiator SPI")
            << message(response(), kSpi + 1) << false << int(Kind::NotOurs) << "another initiator SPI";
        QTest::addRow("a request, not a response")
            << message(response(), kSpi, 0, 0x08) << false << int(Kind::NotOurs) << "not flagged";
        // 0x28 sets the response bit 0x20 together with the initiator bit 0x08. The response bit
        // alone is not enough.
        QTest::addRow("response and initiator flags")
            << message(response(), kSpi, kResponderSpi, 0x28) << false << int(Kind::NotOurs) << "not flagged";

        QTest::addRow("empty") << QByteArray() << false << bad << "shorter than an IKE header";
        // message({}) is just the 28-byte header, so this is one byte below the minimum.
        QTest::addRow("27 bytes") << message({}).left(27) << false << bad << "shorter than an IKE header";
        QTest::addRow("IKEv1 answer") << message(response(), kSpi, kResponderSpi, 0x20, 0x10) << false << bad
                                      << "IKE version 1.0";
        QTest::addRow("INFORMATIONAL exchange")
            << message(response(), kSpi, kResponderSpi, 0x20, 0x20, 37) << false << bad << "exchange type 37";
        QTest::addRow("message id 1") << message(response(), kSpi, kResponderSpi, 0x20, 0x20, 34, 1) << false << bad
                                      << "message id";
        QTest::addRow("length one byte too long")
            << message(response(), kSpi, kResponderSpi, 0x20, 0x20, 34, 0, 1) << false << bad << "the header says";
        QTest::addRow("length one byte too short")
            << message(response(), kSpi, kResponderSpi, 0x20, 0x20, 34, 0, -1) << false << bad << "the header says";
        QByteArray overlong = message(response());
        // Only the low byte changes, so the SA length goes from 48 to 255, still inside the
        // 432-byte message. The next payload header is then read at offset 283, in the middle of
        // the KE filler, where 5A 5A is a length of 23130 that cannot fit.
        overlong[28 + 3] = char(0xFF); // the SA payload claims 255 more bytes
        QTest::addRow("payload longer than the message") << overlong << false << bad << "does not fit";
        QByteArray tiny = message(response());
        // A length of 2 is smaller than the 4-byte header it is part of.
        tiny[28 + 2] = 0;
        tiny[28 + 3] = 2;
        QTest::addRow("payload length 2") << tiny << false << bad << "does not fit";
        QByteArray chain = message(response());
        // The lengths stay correct and the KE's own header still points on to the nonce, so the
        // chain can be walked to its end and only the KE is missed.
        chain[28 + 0] = char(99); // the SA says another payload follows: the KE is read as type 99
        QTest::addRow("unknown payload in the chain") << chain << false << bad << "without a KE payload";
        QByteArray dangling = message({{41, notify(16388, QByteArray(20, '\1'))}});
        dangling[28] = char(41); // says one more follows, but the message ends
        QTest::addRow("chain runs past the end") << dangling << false << bad << "past the end";
        QList<Payload> many;
        // One payload over the limit of 64. At 5 bytes each the message is only 353 bytes, so its
        // size cannot be the cause.
        for (int i = 0; i < 65; ++i)
            many.append({43, QByteArray("v")});
        QTest::addRow("65 payloads") << message(many) << false << bad << "more than 64";
        QTest::addRow("bytes after the header's length")
            << message(response()) + "xx" << false << bad << "the header says";
        QByteArray trailing = message(response()) + "xx";
        // The header's length is raised to match the datagram. Otherwise the case would fail like
        // the row above, before the two stray bytes after the chain matter.
        qToBigEndian(quint32(trailing.size()), trailing.data() + 24);
        QTest::addRow("bytes after the last payload") << trailing << false << bad << "2 bytes after the last payload";
        QList<Payload> noKe = response();
        // Removing the entry before message() runs keeps the chain and lengths consistent, so the
        // absent payload is the sole defect.
        noKe.removeAt(1);
        QTest::addRow("response without KE") << message(noKe) << false << bad << "without a KE payload";
        QList<Payload> noNonce = response();
        noNonce.removeAt(2);
        QTest::addRow("response without nonce") << message(noNonce) << false << bad << "without a nonce";
        QList<Payload> shortNonce = response();
        // IKEv2 requires a nonce of at least 16 bytes.
        shortNonce[2].body = QByteArray(8, '\1');
        QTest::addRow("8-byte nonce") << message(shortNonce) << false << bad << "a nonce of 8 bytes";
        QList<Payload> twoProposals = response();
        // The first proposal is marked as having a successor, so the SA is well formed. It is
        // refused because a responder must pick a single proposal.
        twoProposals[0].body = proposal({transform(true, 1, 12, 128)}, false) + chosenSa();
        QTest::addRow("response with two proposals") << message(twoProposals) << false << bad << "exactly one proposal";
        QList<Payload> badTransform = response();
        // Offset 8 skips the proposal header, and 3 more reach the low byte of the first
        // transform's length. 12 becomes 200, while the proposal holds only 36 bytes of
        // transforms.
        badTransform[0].body[8 + 3] = char(200);
        QTest::addRow("transform length past the proposal") << message(badTransform) << false << bad << "transform 1";
        QList<Payload> noDh = response();
        noDh[0].body = proposal({transform(false, 1, 12, 128), transform(false, 3, 12), transform(true, 2, 5)});
        noDh[1].body = ke(0, 256);
        QTest::addRow("chosen proposal without a group") << message(noDh) << false << bad << "no Diffie-Hellman";
        QList<Payload> groupNone = response();
        // SA and KE both say group 0, so the mismatch check cannot explain the refusal. The group
        // 21 case below is built the same way, with 132 bytes for two 66-byte coordinates.
        groupNone[0].body = chosenSa(0);
        groupNone[1].body = ke(0, 256);
        QTest::addRow("chosen group 0 (NONE)")
            << message(groupNone) << false << bad << "group 0, which we did not offer";
        QList<Payload> group21 = response();
        group21[0].body = chosenSa(21);
        group21[1].body = ke(21, 132);
        QTest::addRow("chosen group 21, never offered") << message(group21) << false << bad << "group 21";
        QList<Payload> otherGroup = response();
        // The SA still chooses group 14, while the KE has the right size for its own group 19.
        // Only the disagreement between the two is left to find.
        otherGroup[1].body = ke(19, 64);
        QTest::addRow("KE group differs from the chosen one")
            << message(otherGroup) << false << bad << "KE for group 19";
        QTest::addRow("response without responder SPI")
            << message(response(), kSpi, 0) << false << bad << "without a responder SPI";
        QTest::addRow("INVALID_KE_PAYLOAD without a group")
            << message({{41, notify(17)}}, kSpi, 0) << false << bad << "without a two-byte group";
        // This row and the next sit just outside the permitted cookie size of 1 to 64 bytes.
        QTest::addRow("empty COOKIE") << message({{41, notify(16390)}}, kSpi, 0) << false << bad << "COOKIE of 0";
        QTest::addRow("65-byte COOKIE") << message({{41, notify(16390, QByteArray(65, '\7'))}}, kSpi, 0) << false << bad
                                        << "COOKIE of 65";
        // The second byte announces an 8-byte SPI, but the body ends after the type. The length 4
        // is explicit because the literal contains zero bytes.
        QByteArray shortNotify = message({{41, QByteArray("\x00\x08\x00\x0e", 4)}}, kSpi, 0);
        QTest::addRow("notify with an SPI longer than itself") << shortNotify << false << bad << "cut short";
        QTest::addRow("notify of the reserved type 0")
            << message({{41, notify(0)}}, kSpi, 0) << false << bad << "reserved type 0";
        QTest::addRow("no marker on 4500") << message(response()) << true << bad << "no non-ESP marker";
        // The four zeros shift the header, so the initiator SPI reads as 0x0000000011223344. That
        // differs from kSpi, hence NotOurs rather than Malformed.
        QTest::addRow("marker where none belongs")
            << QByteArray(4, '\0') + message(response()) << false << int(Kind::NotOurs) << "another initiator SPI";
        QTest::addRow("9000 bytes") << message({{43, QByteArray(9000, 'v')}}) << false << bad << "longer than any";
    }

    void answers()
    {
        QFETCH(QByteArray, datagram);
        QFETCH(bool, marker);
        QFETCH(int, kind);
        QFETCH(QString, reason);
        const IkeSaInit::Answer answer = IkeSaInit::parseAnswer(datagram, kSpi, marker);
        // Checked with QVERIFY2 instead of QCOMPARE so that a failure prints the parser's own
        // reason.
        QVERIFY2(answer.kind == Kind(kind), qPrintable(answer.reason));
        QVERIFY2(answer.reason.contains(reason), qPrintable(answer.reason));
        // Checks the fields that belong to a kind. The expected values are fixed to the table: a
        // new InvalidKe row must ask for group 19, and a new Cookie row must carry sixteen bytes
        // of 7, or these checks need columns of their own.
        switch (answer.kind) {
        case Kind::SaInitResponse:
            QCOMPARE(answer.responderSpi, kResponderSpi);
            QVERIFY(answer.group == 14 || answer.group == 19);
            break;
        case Kind::InvalidKe:
            QCOMPARE(answer.group, quint16(19));
            QCOMPARE(answer.notifyType, IkeSaInit::kInvalidKePayload);
            break;
        case Kind::Cookie:
            QCOMPARE(answer.cookie, QByteArray(16, '\7'));
            break;
        default:
            break;
        }
    }
};

// Supplies a main() with no GUI application. The moc file is included below because the Q_OBJECT
// class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestIkeSaInit)
#include "tst_ikesainit.moc"
