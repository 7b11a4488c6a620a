/*
 * Builds the client's two NTLM messages and reads the proxy's challenge that comes between them.
 * parseNtlmChallengeToken decodes the header's Base64 and passes the bytes to parseNtlmChallenge;
 * the resulting NtlmChallenge then goes with the credentials to ntlmAuthenticateMessage, which
 * derives the key with ntowfv2 and the proofs with ntlmV2Response. A parse result should be used
 * only when its ok is set. Nothing is stored here, and the client challenge and timestamp come
 * from the caller, so equal inputs give equal bytes.
 */
#include "codec/NtlmAuth.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QtEndian>

namespace proxyhttp {

namespace {

// The closing zero is part of the signature on the wire, so the array is used with its size and
// not as a C string.
constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr quint32 kTypeNegotiate = 1;
constexpr quint32 kTypeChallenge = 2;
constexpr quint32 kTypeAuthenticate = 3;
constexpr qsizetype kChallengeBytes = 8;

static_assert(sizeof(kSignature) == 8);
// Negotiate: Signature 8, Type 4, Flags 4, Domain field 8, Workstation field 8.
static_assert(kNtlmNegotiateMessageBytes == 8 + 4 + 4 + 8 + 8);
// Authenticate: Signature 8, Type 4, six 8-byte fields (LM, NT, Domain, User,
// Workstation, EncryptedRandomSessionKey), Flags 4.
static_assert(kNtlmAuthenticateHeaderBytes == 8 + 4 + 6 * 8 + 4);

void putU16(QByteArray &out, quint16 v)
{
    // The byte order is fixed here, so the message is the same on a big-endian host.
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void putU64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}

// Does no bounds check: the caller must know that two bytes exist at this offset, or four for
// u32At.
quint16 u16At(QByteArrayView m, qsizetype at)
{
    return qFromLittleEndian<quint16>(m.data() + at);
}
quint32 u32At(QByteArrayView m, qsizetype at)
{
    return qFromLittleEndian<quint32>(m.data() + at);
}

QByteArray utf16le(const QString &s)
{
    QByteArray out;
    out.reserve(s.size() * 2);
    // Goes by UTF-16 code units, so a character outside the basic plane takes four bytes. No byte
    // order mark or terminator is written.
    for (QChar c : s)
        putU16(out, c.unicode());
    return out;
}

QByteArray hmacMd5(QByteArrayView key, QByteArrayView data)
{
    // Qt takes the message first and the key second, the reverse of this function's parameters.
    return QMessageAuthenticationCode::hash(data.toByteArray(), key.toByteArray(), QCryptographicHash::Md5);
}

// A security buffer (Len, MaxLen, Offset) into the payload.
void putField(QByteArray &out, qsizetype length, qsizetype offset)
{
    // The casts would cut a length above 65535 silently, so callers must check sizes before they
    // get here.
    putU16(out, quint16(length));
    putU16(out, quint16(length));
    putU32(out, quint32(offset));
}

} // namespace

QByteArray ntlmNegotiateMessage()
{
    QByteArray out(kSignature, sizeof(kSignature));
    putU32(out, kTypeNegotiate);
    putU32(out, kNtlmClientFlags);
    putField(out, 0, 0); // DomainNameFields
    putField(out, 0, 0); // WorkstationFields
    Q_ASSERT(out.size() == kNtlmNegotiateMessageBytes);
    return out;
}

// CHALLENGE_MESSAGE ([MS-NLMP] section 2.2.1.2):
//   0  Signature "NTLMSSP\0"         8
//   8  MessageType = 2               4
//  12  TargetNameFields (Len,Max,Off) 8
//  20  NegotiateFlags                4
//  24  ServerChallenge               8
//  32  Reserved                      8
//  40  TargetInfoFields (Len,Max,Off) 8
//  48  Version (when negotiated)     8
//  ..  Payload (target name, target info)
// Old servers stop at 32 or 40 bytes.
NtlmChallengeParse parseNtlmChallenge(QByteArrayView m)
{
    NtlmChallengeParse out;
    // Flags and server challenge already read stay in the refused result, which is why callers
    // have to look at ok first.
    auto refuse = [&out](const QString &why) {
        out.ok = false;
        out.reason = why;
        return out;
    };
    // This check lets the fixed reads below go without their own: the last of them ends at byte
    // 32.
    if (m.size() < kNtlmChallengeMinBytes)
        return refuse(QStringLiteral("NTLM challenge shorter than %1 bytes").arg(kNtlmChallengeMinBytes));
    if (m.size() > kNtlmMaxChallengeBytes)
        return refuse(QStringLiteral("NTLM challenge longer than %1 bytes").arg(kNtlmMaxChallengeBytes));
    if (m.first(8) != QByteArrayView(kSignature, 8))
        return refuse(QStringLiteral("NTLM challenge without the NTLMSSP signature"));
    if (u32At(m, 8) != kTypeChallenge)
        return refuse(QStringLiteral("NTLM message is not a challenge (type 2)"));

    NtlmChallenge &c = out.challenge;
    c.flags = u32At(m, 20);
    // Copied out of the view, so the result does not depend on the message buffer staying alive.
    c.serverChallenge = m.sliced(24, kChallengeBytes).toByteArray();

    // TargetInfoFields count only with NTLMSSP_NEGOTIATE_TARGET_INFO
    // ([MS-NLMP] 2.2.1.2); 40-byte messages of older servers carry payload
    // where the fields would be.
    if (!(c.flags & kNtlmNegotiateTargetInfo)) {
        out.ok = true;
        return out;
    }
    if (m.size() >= kNtlmChallengeTargetInfoEnd) {
        const quint16 length = u16At(m, 40);
        const quint32 offset = u32At(m, 44);
        // A length of zero is accepted with its offset ignored, and the target info stays empty.
        if (length > 0) {
            // Offsets are checked in 64 bits so 0xFFFFFFFF cannot wrap.
            if (length > kNtlmMaxTargetInfoBytes)
                return refuse(QStringLiteral("NTLM target info longer than %1 bytes").arg(kNtlmMaxTargetInfoBytes));
            if (offset < quint32(kNtlmChallengeTargetInfoEnd))
                return refuse(QStringLiteral("NTLM target info overlaps the message header"));
            // The end may touch the end of the message: in 100 bytes, offset 60 with length 40
            // passes and length 41 does not.
            if (quint64(offset) + length > quint64(m.size()))
                return refuse(QStringLiteral("NTLM target info runs past the end of the message"));
            c.targetInfo = m.sliced(offset, length).toByteArray();
        }
    } else {
        return refuse(QStringLiteral("NTLM challenge announces target info but is too short to hold it"));
    }
    out.ok = true;
    return out;
}

NtlmChallengeParse parseNtlmChallengeToken(QByteArrayView base64)
{
    if (base64.isEmpty()) {
        NtlmChallengeParse out;
        out.reason = QStringLiteral("NTLM challenge missing");
        return out;
    }
    // Base64 uses four characters for three bytes. The largest message, 8192 bytes, takes 10924
    // characters and the limit here is 10926; the exact size is checked after decoding.
    if (base64.size() > kNtlmMaxChallengeBytes * 4 / 3 + 4) {
        NtlmChallengeParse out;
        out.reason = QStringLiteral("NTLM challenge longer than %1 bytes").arg(kNtlmMaxChallengeBytes);
        return out;
    }
    // The strict option makes a stray character an error, where the default decoding would skip
    // it.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toByteArray(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        NtlmChallengeParse out;
        out.reason = QStringLiteral("NTLM challenge is not valid Base64");
        return out;
    }
    return parseNtlmChallenge(*decoded);
}

QByteArray ntowfv2(const QString &password, const QString &user, const QString &domain)
{
    const QByteArray ntHash = QCryptographicHash::hash(utf16le(password), QCryptographicHash::Md4);
    // Only the user name is put in upper case. The domain goes in as typed, so "Corp" and "CORP"
    // give different keys.
    return hmacMd5(ntHash, utf16le(user.toUpper() + domain));
}

NtlmV2Response ntlmV2Response(const QByteArray &responseKeyNT, const QByteArray &serverChallenge,
                              const QByteArray &clientChallenge, quint64 timestamp, const QByteArray &targetInfo)
{
    // temp = RespType 1, HiRespType 1, Z(6), Time, ClientChallenge, Z(4),
    //        ServerName (the proxy's AV pairs as sent), Z(4)   ([MS-NLMP] 3.3.2)
    QByteArray temp;
    // With an 8-byte client challenge the fixed parts before the target info come to 28 bytes, and
    // four zeros close the block.
    temp.append(char(1));
    temp.append(char(1));
    temp.append(6, '\0');
    putU64(temp, timestamp);
    temp.append(clientChallenge);
    temp.append(4, '\0');
    temp.append(targetInfo);
    temp.append(4, '\0');

    NtlmV2Response r;
    // The proof covers the server's challenge and temp. temp is sent right behind it, so the
    // server can compute the same HMAC from what it receives.
    r.ntProofStr = hmacMd5(responseKeyNT, serverChallenge + temp);
    r.ntChallengeResponse = r.ntProofStr + temp;
    // The 16-byte HMAC and the 8-byte client challenge make 24 bytes.
    r.lmChallengeResponse = hmacMd5(responseKeyNT, serverChallenge + clientChallenge) + clientChallenge;
    r.sessionBaseKey = hmacMd5(responseKeyNT, r.ntProofStr);
    return r;
}

QByteArray ntlmAuthenticateMessage(const NtlmChallenge &challenge, const NtlmCredentials &cred)
{
    QString user = cred.user;
    QString domain;
    // Split at the first backslash: "CORP\ann" gives domain CORP and user ann. Without one the
    // domain stays empty and the whole text is the user.
    const qsizetype slash = user.indexOf(QLatin1Char('\\'));
    if (slash >= 0) {
        domain = user.left(slash);
        user = user.mid(slash + 1);
    }
    const bool unicode = challenge.flags & kNtlmNegotiateUnicode;
    // Just the names in the message follow the server's character set; ntowfv2 hashes UTF-16
    // either way.
    auto encode = [unicode](const QString &s) { return unicode ? utf16le(s) : s.toLatin1(); };

    const QByteArray key = ntowfv2(cred.password, user, domain);
    const NtlmV2Response r = ntlmV2Response(key, challenge.serverChallenge, cred.clientChallenge, cred.timestamp,
                                            challenge.targetInfo);
    const QByteArray domainBytes = encode(domain);
    const QByteArray userBytes = encode(user);
    const QByteArray workstation; // not disclosed
    // Field lengths are 16 bits; a name that does not fit cannot be sent.
    if (domainBytes.size() > 0xffff || userBytes.size() > 0xffff || r.ntChallengeResponse.size() > 0xffff)
        return {};

    // Keeps the flags both sides named, then sets NTLM itself whether or not the server echoed it.
    quint32 flags = (challenge.flags & kNtlmClientFlags) | kNtlmNegotiateNtlm;
    // The client offered both character sets; clearing the other one's bit makes the flags agree
    // with how encode wrote the names.
    flags &= unicode ? ~kNtlmNegotiateOem : ~kNtlmNegotiateUnicode;
    // This bit is not among the client flags, so the mask above has dropped it and it is put back
    // when target info is echoed.
    if (!challenge.targetInfo.isEmpty())
        flags |= kNtlmNegotiateTargetInfo;

    QByteArray out(kSignature, sizeof(kSignature));
    putU32(out, kTypeAuthenticate);
    // The payload begins right after the 64-byte header, and the offset moves on by each part's
    // size: the 24-byte LM response sits at 64, the NT response at 88.
    qsizetype offset = kNtlmAuthenticateHeaderBytes;
    putField(out, r.lmChallengeResponse.size(), offset);
    offset += r.lmChallengeResponse.size();
    putField(out, r.ntChallengeResponse.size(), offset);
    offset += r.ntChallengeResponse.size();
    putField(out, domainBytes.size(), offset);
    offset += domainBytes.size();
    putField(out, userBytes.size(), offset);
    offset += userBytes.size();
    putField(out, workstation.size(), offset);
    offset += workstation.size();
    putField(out, 0, offset); // EncryptedRandomSessionKey: no key exchange
    putU32(out, flags);
    Q_ASSERT(out.size() == kNtlmAuthenticateHeaderBytes);
    // The parts must follow in the order in which their offsets were counted, or the fields would
    // point at the wrong bytes.
    out += r.lmChallengeResponse + r.ntChallengeResponse + domainBytes + userBytes + workstation;
    return out;
}

} // namespace proxyhttp
