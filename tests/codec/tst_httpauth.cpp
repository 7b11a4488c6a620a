// Proxy authentication: known answers (RFC 7617, RFC 7616 section 3.9.1,
// [MS-NLMP] section 4.2.4) and tables of malformed challenges for the pure
// parsers.
#include "codec/AuthChallenge.h"
#include "codec/AuthSchemes.h"
#include "codec/DigestAuth.h"
#include "codec/NtlmAuth.h"
#include "tests/support/NlmpExample.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

using namespace proxyhttp;

namespace {

// QByteArray::fromHex skips characters that are not hex digits, so a typing error shortens the
// value instead of failing.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Builds a challenge whose target info descriptor may lie. It keeps the first 48 bytes of the
// example, then overwrites the length at 40, the maximum length at 42 and the offset at 44, all
// little-endian. Nothing checks that the described range exists, which is what the malformed rows
// need.
QByteArray challengeWithTargetInfo(quint16 length, quint32 offset, qsizetype totalSize)
{
    QByteArray m = NlmpExample::challengeMessage().left(48);
    qToLittleEndian<quint16>(length, m.data() + 40);
    qToLittleEndian<quint16>(length, m.data() + 42);
    qToLittleEndian<quint32>(offset, m.data() + 44);
    // Zero bytes fill the message up to totalSize. A size under 48 is raised to 48, so the
    // descriptor itself is never cut off.
    m.resize(qMax<qsizetype>(48, totalSize), '\0');
    return m;
}

} // namespace

// The slots whose names end in _data fill the tables for their partners. The known-answer slots
// depend on fixed nonces and times, because random ones would give different bytes on each run.
class TestHttpAuth : public QObject
{
    Q_OBJECT

private slots:
    void basicKnownAnswer();
    void challengeSplitting_data();
    void challengeSplitting();
    void digestKnownAnswers_data();
    void digestKnownAnswers();
    void digestAuthorizationLine();
    void digestChallenges_data();
    void digestChallenges();
    void ntlmNegotiateBytes();
    void ntlmV2KnownAnswers();
    void ntlmFuzzSeedIsTheExample();
    void ntlmAuthenticateMessage();
    void ntlmChallenges_data();
    void ntlmChallenges();
    void offeredSchemes_data();
    void offeredSchemes();
};

void TestHttpAuth::basicKnownAnswer()
{
    // RFC 7617 section 2
    QCOMPARE(basicAuthorization("Aladdin", "open sesame"), QByteArray("Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="));
    // RFC 7617 section 2.1 with charset="UTF-8": "test:123£"
    QCOMPARE(basicAuthorization("test", QString::fromUtf8("123\xc2\xa3")), QByteArray("Basic dGVzdDoxMjPCow=="));
}

// The expected strings are a flat rendering that challengeSplitting() builds from the parsed list.
// A bare scheme keeps both separators, so NTLM becomes "NTLM||".
void TestHttpAuth::challengeSplitting_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<QStringList>("expected"); // scheme|token68|k=v;k=v, or "!" + scheme for malformed

    QTest::addRow("bare scheme") << QByteArray("NTLM") << QStringList{"NTLM||"};
    // The trailing equals signs belong to the token and must not be taken for the start of a
    // parameter value.
    QTest::addRow("token68") << QByteArray("NTLM TlRMTVNTUAACAAAA==") << QStringList{"NTLM|TlRMTVNTUAACAAAA==|"};
    QTest::addRow("two bare schemes") << QByteArray("Negotiate, NTLM") << QStringList{"Negotiate||", "NTLM||"};
    // The same comma separates parameters and whole challenges. "Digest realm" starts a new
    // challenge because a second word, not an equals sign, follows the first, while the comma
    // inside the quoted qop value separates nothing.
    QTest::addRow("params then next scheme")
        << QByteArray("Basic realm=\"proxy\", Digest realm=\"p\", nonce=\"abc\", qop=\"auth,auth-int\"")
        << QStringList{"Basic||realm=proxy", "Digest||realm=p;nonce=abc;qop=auth,auth-int"};
    // Blanks around the equals sign are dropped, and the value keeps its case: TRUE stays TRUE
    // here and is interpreted later by the Digest parser.
    QTest::addRow("token value and BWS") << QByteArray("Digest  realm = x , nonce=y,stale=TRUE")
                                         << QStringList{"Digest||realm=x;nonce=y;stale=TRUE"};
    // The parser removes the escaping, so later code sees the real characters.
    // digestAuthorization() has to add it again when it writes the realm back.
    QTest::addRow("quoted-pair escapes") << QByteArray(R"(Digest realm="a\"b\\c", nonce="n")")
                                         << QStringList{R"(Digest||realm=a"b\c;nonce=n)"};
    QTest::addRow("comma inside quotes") << QByteArray(R"(Basic realm="a, b=c", NTLM)")
                                         << QStringList{"Basic||realm=a, b=c", "NTLM||"};
    QTest::addRow("empty list elements") << QByteArray(" , ,Basic realm=x,, ,") << QStringList{"Basic||realm=x"};
    // The open quote swallows the rest of the field, including what looks like a nonce.
    QTest::addRow("unclosed quote") << QByteArray(R"(Digest realm="abc, nonce=x)") << QStringList{"!Digest"};
    // The backslash is the last byte, so there is neither a character for it to escape nor a
    // closing quote.
    QTest::addRow("trailing backslash") << QByteArray(R"(Digest realm="abc\)") << QStringList{"!Digest"};
    // The nonce and realm are copied into the credentials line, where a CR LF would end that
    // header line early.
    QTest::addRow("CR LF inside a quoted value")
        << QByteArray("Digest realm=\"a\r\nX: y\", nonce=n") << QStringList{"!Digest"};
    // The cap on a parameter's length must hold for quoted values and, in the next row, for plain
    // tokens, which are read differently.
    QTest::addRow("2000-byte parameter") << "Digest realm=\"" + QByteArray(2000, 'r') + "\", nonce=n"
                                         << QStringList{"!Digest"};
    QTest::addRow("2000-byte token parameter") << "Digest nonce=" + QByteArray(2000, 'n') << QStringList{"!Digest"};
    // Challenges read before the bad one remain usable, and the bad one is the last entry.
    QTest::addRow("malformed stops the list")
        << QByteArray(R"(Basic realm=x, Digest realm="open)") << QStringList{"Basic||realm=x", "!Digest"};
    // The good parameter before the junk does not save the challenge: the whole of it is marked
    // malformed.
    QTest::addRow("junk after parameter") << QByteArray("Basic realm=x y") << QStringList{"!Basic"};
    // No scheme name could be read, so the malformed entry carries an empty one.
    QTest::addRow("no scheme") << QByteArray("=x") << QStringList{"!"};
}

// Flattens each parsed challenge to one string, so that a single comparison covers the number,
// order and content of the challenges.
void TestHttpAuth::challengeSplitting()
{
    QFETCH(QByteArray, field);
    QFETCH(QStringList, expected);

    QStringList got;
    for (const AuthChallenge &c : parseAuthChallenges(field)) {
        // A malformed challenge must explain itself with an error. Its token and parameters are
        // left out of the comparison.
        if (c.malformed) {
            QVERIFY(!c.error.isEmpty());
            got << "!" + QString::fromLatin1(c.scheme);
            continue;
        }
        QStringList params;
        for (const auto &p : c.params)
            params << QString::fromLatin1(p.first + '=' + p.second);
        got << QString::fromLatin1(c.scheme) + '|' + QString::fromLatin1(c.token68) + '|' + params.join(';');
    }
    QCOMPARE(got, expected);
}

// Each row varies algorithm, qop, method or uri, while digestKnownAnswers() holds realm, nonce,
// user, password and cnonce fixed. The response therefore depends on the row alone.
void TestHttpAuth::digestKnownAnswers_data()
{
    QTest::addColumn<QByteArray>("algorithm"); // empty: none sent
    QTest::addColumn<bool>("qop");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("uri");
    QTest::addColumn<QByteArray>("response");

    // RFC 7616 section 3.9.1, as published.
    QTest::addRow("RFC 7616 MD5") << QByteArray("MD5") << true << QByteArray("GET") << QByteArray("/dir/index.html")
                                  << QByteArray("8ca523f5e9506fed4657c9700eebdbec");
    QTest::addRow("RFC 7616 SHA-256") << QByteArray("SHA-256") << true << QByteArray("GET")
                                      << QByteArray("/dir/index.html")
                                      << QByteArray("753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1");
    // The same credentials for a tunnel request: method CONNECT and the
    // authority as the digest-uri.
    QTest::addRow("CONNECT MD5") << QByteArray("MD5") << true << QByteArray("CONNECT") << QByteArray("127.0.0.1:1194")
                                 << QByteArray("a28874bb3d620290cb97806a04fac63d");
    // The expected hash is the same as in the row above, since a challenge without an algorithm is
    // answered with MD5.
    QTest::addRow("CONNECT no algorithm means MD5")
        << QByteArray() << true << QByteArray("CONNECT") << QByteArray("127.0.0.1:1194")
        << QByteArray("a28874bb3d620290cb97806a04fac63d");
    QTest::addRow("CONNECT SHA-256") << QByteArray("SHA-256") << true << QByteArray("CONNECT")
                                     << QByteArray("127.0.0.1:1194")
                                     << QByteArray("d48e9f97c879593e823ca2252c3442965cdf9262229e244881e5b64b954f9a7e");
    // The -sess variants hash the nonce and cnonce into the user's secret once more, so the result
    // differs from plain MD5 for the same input.
    QTest::addRow("CONNECT MD5-sess") << QByteArray("MD5-sess") << true << QByteArray("CONNECT")
                                      << QByteArray("127.0.0.1:1194") << QByteArray("acf43428f036fb1a9df4c0729ee9fe1c");
    QTest::addRow("CONNECT SHA-256-sess")
        << QByteArray("SHA-256-sess") << true << QByteArray("CONNECT") << QByteArray("127.0.0.1:1194")
        << QByteArray("32de550e1ed496f5d446fb0495ce40a322e0a34e6717b94f91cf7766fff4186a");
    // Without qop the hash covers only the secret, the nonce and the request. The count and cnonce
    // set in digestKnownAnswers() must then have no effect.
    QTest::addRow("CONNECT MD5 without qop (RFC 2069)")
        << QByteArray("MD5") << false << QByteArray("CONNECT") << QByteArray("127.0.0.1:1194")
        << QByteArray("8f8af9de53f3dbd6c6eabba99de2aaa5");
}

// Starts from the text of a header field rather than a hand-filled structure, so the splitter and
// the Digest parser are exercised on the way to the hash.
void TestHttpAuth::digestKnownAnswers()
{
    QFETCH(QByteArray, algorithm);
    QFETCH(bool, qop);
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, uri);
    QFETCH(QByteArray, response);

    QByteArray field = R"(Digest realm="http-auth@example.org", nonce="7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", )"
                       R"(opaque="FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS")";
    // The server offers two protections with a blank after the comma. The known answers hold for
    // auth, so that one must be chosen from the list.
    if (qop)
        field += R"(, qop="auth, auth-int")";
    if (!algorithm.isEmpty())
        field += ", algorithm=" + algorithm;
    const QList<AuthChallenge> challenges = parseAuthChallenges(field);
    QCOMPARE(challenges.size(), 1);
    const DigestChallengeParse parsed = parseDigestChallenge(challenges.first());
    QVERIFY2(parsed.usable, qPrintable(parsed.reason));

    DigestCredentials cred;
    cred.user = "Mufasa";
    cred.password = "Circle of Life";
    cred.method = method;
    cred.uri = uri;
    // The client's nonce is normally random. It has to be the published value for the published
    // responses to come out.
    cred.cnonce = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
    // The count goes into the hash as eight hex digits, 00000001, not as the number 1.
    cred.nc = 1;
    QCOMPARE(digestResponse(parsed.challenge, cred), response);
}

// Checks the finished header value: the order of the parameters, which of them are quoted, and the
// escaping. The server named no algorithm, yet the line states MD5.
void TestHttpAuth::digestAuthorizationLine()
{
    const auto challenges = parseAuthChallenges(
        R"(Digest realm="squid \"proxy\"", nonce="n1", qop="auth", opaque="o")");
    const DigestChallengeParse parsed = parseDigestChallenge(challenges.first());
    QVERIFY(parsed.usable);
    DigestCredentials cred;
    // The raw literal holds one backslash and one quote. Each gets a backslash of its own in the
    // line, so the two characters become four.
    cred.user = R"(dom\"user)";
    cred.password = "pw";
    cred.method = "CONNECT";
    cred.uri = "127.0.0.1:443";
    cred.cnonce = "0a0b";
    // cred.nc is not set here, and the expected nc=00000001 therefore relies on the structure's
    // default of 1.
    const QByteArray line = digestAuthorization(parsed.challenge, cred);
    // The hash is computed separately and inserted into the expected text. This slot is about the
    // layout; the hash values are covered by digestKnownAnswers().
    const QByteArray response = digestResponse(parsed.challenge, cred);
    QCOMPARE(line, R"(Digest username="dom\\\"user", realm="squid \"proxy\"", nonce="n1", uri="127.0.0.1:443", )"
                   R"(algorithm=MD5, response=")"
                       + response + R"(", opaque="o", qop=auth, nc=00000001, cnonce="0a0b")");
    // The password must go out only inside the hash. The hash is hex, so it cannot contain these
    // two letters by chance.
    QVERIFY(!line.contains("pw"));
}

// In rows that are not usable the stale column is only a filler, as digestChallenges() does not
// compare it there.
void TestHttpAuth::digestChallenges_data()
{
    QTest::addColumn<QByteArray>("field");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<bool>("stale");

    QTest::addRow("plain MD5") << QByteArray(R"(Digest realm="r", nonce="n", qop="auth")") << true << false;
    QTest::addRow("stale=true") << QByteArray(R"(Digest realm="r", nonce="n", qop="auth", stale=true)") << true << true;
    // The flag is recognised in capitals and in quotes as well as in the plain form above.
    QTest::addRow("stale=TRUE quoted") << QByteArray(R"(Digest realm="r", nonce="n", qop="auth", stale="TRUE")") << true
                                       << true;
    // A challenge without qop is still answerable in the older form, which needs no cnonce.
    QTest::addRow("no qop") << QByteArray(R"(Digest realm="r", nonce="n")") << true << false;
    QTest::addRow("no nonce") << QByteArray(R"(Digest realm="r", qop="auth")") << false << false;
    // An empty nonce counts as a missing one.
    QTest::addRow("empty nonce") << QByteArray(R"(Digest realm="r", nonce="", qop="auth")") << false << false;
    QTest::addRow("unknown algorithm") << QByteArray(R"(Digest realm="r", nonce="n", algorithm=SHA-512-256)") << false
                                       << false;
    // auth-int would also require a hash of the message body, so a challenge that offers nothing
    // else is turned down.
    QTest::addRow("only auth-int") << QByteArray(R"(Digest realm="r", nonce="n", qop="auth-int")") << false << false;
    // The session variant hashes the cnonce, but without qop no cnonce is sent and the server
    // could not repeat the calculation.
    QTest::addRow("MD5-sess without qop")
        << QByteArray(R"(Digest realm="r", nonce="n", algorithm=MD5-sess)") << false << false;
    // The quote opened at the realm closes just before the n, which leaves n" as junk directly
    // behind a finished value.
    QTest::addRow("unclosed quote") << QByteArray(R"(Digest realm="r, nonce="n")") << false << false;
    QTest::addRow("trailing backslash") << QByteArray(R"(Digest realm="r", nonce="n\)") << false << false;
    QTest::addRow("CR LF in nonce") << QByteArray("Digest realm=\"r\", nonce=\"a\r\nb\"") << false << false;
    QTest::addRow("2000-byte nonce") << "Digest realm=\"r\", nonce=\"" + QByteArray(2000, 'n') + "\"" << false << false;
    // The splitter accepts this form, but it has no parameters and therefore no nonce.
    QTest::addRow("token68 form") << QByteArray("Digest abcdef==") << false << false;
}

void TestHttpAuth::digestChallenges()
{
    QFETCH(QByteArray, field);
    QFETCH(bool, usable);
    QFETCH(bool, stale);

    const QList<AuthChallenge> challenges = parseAuthChallenges(field);
    // Even a malformed field must yield an entry. The check also protects first(), which needs a
    // list that is not empty.
    QVERIFY(!challenges.isEmpty());
    const DigestChallengeParse parsed = parseDigestChallenge(challenges.first());
    QCOMPARE(parsed.usable, usable);
    // A reason is present exactly when the challenge cannot be used, so callers can show it
    // without a further check.
    QCOMPARE(parsed.reason.isEmpty(), usable);
    if (usable)
        QCOMPARE(parsed.challenge.stale, stale);
}

// The numbers are little-endian, so the flag bytes 07 82 08 00 stand for 0x00088207. The whole
// message is 32 bytes.
void TestHttpAuth::ntlmNegotiateBytes()
{
    // Signature, type 1, flags Unicode|OEM|RequestTarget|NTLM|AlwaysSign|
    // ExtendedSessionSecurity, empty domain and workstation fields.
    QCOMPARE(ntlmNegotiateMessage().toHex(), QByteArray("4e544c4d53535000"
                                                        "01000000"
                                                        "07820800"
                                                        "0000000000000000"
                                                        "0000000000000000"));
}

// Follows the published example step by step: parse the challenge, derive the key, compute the
// responses. Each stage is compared by itself, so a failure points to the step that went wrong.
void TestHttpAuth::ntlmV2KnownAnswers()
{
    // [MS-NLMP] 4.2.4: User "User", domain "Domain", password "Password",
    // server challenge 0123456789abcdef, client challenge aa..aa, time 0.
    const NtlmChallengeParse parsed = parseNtlmChallenge(NlmpExample::challengeMessage());
    QVERIFY2(parsed.ok, qPrintable(parsed.reason));
    QCOMPARE(parsed.challenge.flags, 0xe28a8233u);
    QCOMPARE(parsed.challenge.serverChallenge, hex("0123456789abcdef"));
    QCOMPARE(parsed.challenge.targetInfo, NlmpExample::targetInfo());

    // The key is an HMAC-MD5 over the upper-cased user name and the domain as given, keyed with
    // the MD4 hash of the password.
    const QByteArray key = ntowfv2("Password", "User", "Domain");
    QCOMPARE(key.toHex(), QByteArray("0c868a403bfd7a93a3001ef22ef02e3f")); // 4.2.4.1.1

    // Client challenge and time are parameters so that the result is repeatable. The NT response
    // starts with the 16-byte proof, which is why the last check looks at the bytes from 16 on.
    const NtlmV2Response r = ntlmV2Response(key, hex("0123456789abcdef"), hex("aaaaaaaaaaaaaaaa"), 0,
                                            parsed.challenge.targetInfo);
    QCOMPARE(r.sessionBaseKey.toHex(), QByteArray("8de40ccadbc14a82f15cb0ad0de95ca3")); // 4.2.4.1.2
    QCOMPARE(r.lmChallengeResponse.toHex(),
             QByteArray("86c35097ac9cec102554764a57cccc19aaaaaaaaaaaaaaaa"));       // 4.2.4.2.1
    QCOMPARE(r.ntProofStr.toHex(), QByteArray("68cd0ab851e51c96aabc927bebef6a1c")); // 4.2.4.2.2
    // temp of 3.3.2 as 4.2.4.1.3 lays it out.
    QCOMPARE(r.ntChallengeResponse.mid(16).toHex(), QByteArray("0101000000000000"
                                                               "0000000000000000"
                                                               "aaaaaaaaaaaaaaaa"
                                                               "00000000")
                                                        + NlmpExample::targetInfo().toHex() + "00000000");
}

// The fuzz target starts from the example too: selector byte 0 (raw), then
// the message, byte for byte.
void TestHttpAuth::ntlmFuzzSeedIsTheExample()
{
    // The path is fixed to the source tree at build time, so the test does not depend on the
    // working directory.
    QFile seed(QStringLiteral(VPNCHECKUP_SOURCE_DIR "/tests/fuzz/corpus/ntlm/nlmp-example"));
    QVERIFY2(seed.open(QIODevice::ReadOnly), qPrintable(seed.errorString()));
    // If the example message changes, the seed has to be written anew or this comparison fails.
    QCOMPARE(seed.readAll().toHex(), (QByteArray(1, '\0') + NlmpExample::challengeMessage()).toHex());
}

// Reads the finished message back through its own descriptors, so the lengths and offsets are
// tested together with the data they point at.
void TestHttpAuth::ntlmAuthenticateMessage()
{
    NtlmCredentials cred;
    // The domain is split off at the backslash: the fields read at 28 and 36 must hold the two
    // halves.
    cred.user = "Domain\\User";
    cred.password = "Password";
    cred.clientChallenge = hex("aaaaaaaaaaaaaaaa");
    cred.timestamp = 0;
    const NtlmChallenge challenge = parseNtlmChallenge(NlmpExample::challengeMessage()).challenge;
    // The qualified name is needed because this slot has the same name and would otherwise be
    // found first.
    const QByteArray m = proxyhttp::ntlmAuthenticateMessage(challenge, cred);
    QVERIFY(m.size() > kNtlmAuthenticateHeaderBytes);
    QCOMPARE(m.left(12).toHex(), QByteArray("4e544c4d5353500003000000"));

    // Follows a descriptor: a 16-bit length at the given position, a maximum length that is
    // skipped, and a 32-bit offset four bytes in, counted from the start of the message.
    auto field = [&m](int at) {
        const quint16 len = qFromLittleEndian<quint16>(m.constData() + at);
        const quint32 off = qFromLittleEndian<quint32>(m.constData() + at + 4);
        return m.mid(off, len);
    };
    const NtlmV2Response expected = ntlmV2Response(ntowfv2("Password", "User", "Domain"), hex("0123456789abcdef"),
                                                   hex("aaaaaaaaaaaaaaaa"), 0, NlmpExample::targetInfo());
    QCOMPARE(field(12), expected.lmChallengeResponse);
    // The NT response is compared by its leading 16-byte proof only.
    QCOMPARE(field(20).left(16).toHex(), QByteArray("68cd0ab851e51c96aabc927bebef6a1c"));
    // Two bytes per letter, low byte first. The size is passed because the text contains zero
    // bytes.
    QCOMPARE(field(28), QByteArray("D\0o\0m\0a\0i\0n\0", 12)); // Unicode negotiated
    QCOMPARE(field(36), QByteArray("U\0s\0e\0r\0", 8));
    QCOMPARE(field(44), QByteArray());
    const quint32 flags = qFromLittleEndian<quint32>(m.constData() + 60);
    // The example's flags end in 0x33, which has both the Unicode and the OEM bit set. The reply
    // must settle on one, and Unicode wins.
    QVERIFY(flags & kNtlmNegotiateUnicode);
    QVERIFY(!(flags & kNtlmNegotiateOem));

    // Without the Unicode flag the names go as 8-bit text; no domain given.
    NtlmChallenge oem = challenge;
    // Only the Unicode bit is cleared, so the OEM bit of the example remains as the choice.
    oem.flags &= ~kNtlmNegotiateUnicode;
    cred.user = "User";
    const QByteArray m2 = proxyhttp::ntlmAuthenticateMessage(oem, cred);
    const quint16 userLen = qFromLittleEndian<quint16>(m2.constData() + 36);
    const quint32 userOff = qFromLittleEndian<quint32>(m2.constData() + 40);
    QCOMPARE(m2.mid(userOff, userLen), QByteArray("User"));
    // A user name without a backslash leaves the domain field with length zero.
    QCOMPARE(qFromLittleEndian<quint16>(m2.constData() + 28), quint16(0));
}

void TestHttpAuth::ntlmChallenges_data()
{
    QTest::addColumn<QByteArray>("token"); // Base64 as on the wire
    QTest::addColumn<bool>("ok");

    const QByteArray published = NlmpExample::challengeMessage();
    QByteArray wrongSignature = published;
    wrongSignature[0] = 'X';
    QByteArray wrongType = published;
    wrongType[8] = 3;
    QByteArray minimal = published.left(32); // as old servers send it: no target info
    // The flags occupy bytes 20 to 23, low byte first, so the target info bit 0x00800000 is 0x80
    // in byte 22. Left set, it would announce a descriptor that 32 bytes cannot hold.
    minimal[22] = char(minimal[22] & ~0x80);
    // The descriptor would occupy bytes 40 to 47, so the message ends just where it should begin.
    QByteArray announcedButShort = published.left(40); // flags say target info

    QTest::addRow("published example") << published.toBase64() << true;
    QTest::addRow("minimal 32 bytes") << minimal.toBase64() << true;
    // The server challenge fills bytes 24 to 31, so 31 bytes cut off its last one.
    QTest::addRow("31 bytes") << published.left(31).toBase64() << false;
    QTest::addRow("empty") << QByteArray() << false;
    // QByteArray's default decoding skips foreign characters, so refusing the asterisk takes a
    // strict decoder.
    QTest::addRow("not Base64") << QByteArray("TlRM*TVNT") << false;
    QTest::addRow("wrong signature") << wrongSignature.toBase64() << false;
    // This message is also 32 bytes long with a correct signature, so its type has to give it
    // away.
    QTest::addRow("negotiate instead of challenge") << ntlmNegotiateMessage().toBase64() << false;
    QTest::addRow("authenticate type") << wrongType.toBase64() << false;
    QTest::addRow("target info flag but 40 bytes") << announcedButShort.toBase64() << false;
    QTest::addRow("target info offset FFFFFFFF") << challengeWithTargetInfo(16, 0xffffffffu, 64).toBase64() << false;
    // 0xfffffff0 + 0x20 is 0x100000010, which shrinks to 0x10 in 32 bits and would appear to lie
    // inside the 64 bytes.
    QTest::addRow("target info offset FFFFFFF0, wraps in 32 bits")
        << challengeWithTargetInfo(0x20, 0xfffffff0u, 64).toBase64() << false;
    // 40 + 16 = 56 still fits into 64, so only the lower bound can refuse it. The data would
    // overlap the descriptor.
    QTest::addRow("target info offset below 48") << challengeWithTargetInfo(16, 40, 64).toBase64() << false;
    QTest::addRow("target info past the end") << challengeWithTargetInfo(32, 48, 64).toBase64() << false;
    // 48 + 16 = 64 equals the size of the message. The end is allowed to touch it, whereas 48 + 32
    // = 80 in the row above goes beyond it.
    QTest::addRow("target info exactly to the end") << challengeWithTargetInfo(16, 48, 64).toBase64() << true;
    // 48 + 5000 = 5048 fits exactly, so it is the size of the target info itself that is refused.
    QTest::addRow("huge target info") << challengeWithTargetInfo(5000, 48, 5048).toBase64() << false;
    // With nothing to read, the offset does not matter, however absurd it is.
    QTest::addRow("zero-length target info anywhere") << challengeWithTargetInfo(0, 0xffffffffu, 48).toBase64() << true;
    // A length of 20311 in a 48-byte message would be refused if it were looked at. Clearing the
    // flag must keep the parser away from these bytes.
    QByteArray noTargetInfoFlag = challengeWithTargetInfo(0x4f57, 0x554f5247, 48);
    noTargetInfoFlag[22] = char(noTargetInfoFlag[22] & ~0x80);
    QTest::addRow("fields ignored without the target-info flag") << noTargetInfoFlag.toBase64() << true;
    // squid 5.7's ntlm_fake_auth: 40-byte header, "WORKGROUP" where the
    // target info fields would be, a target name offset of 0xaaaaaaae.
    QTest::addRow("squid ntlm_fake_auth challenge")
        << QByteArray("TlRMTVNTUAACAAAACQAJAK6qqqoHgggAFsMxhs3uL8UAAAAAAAA6AFdPUktHUk9VUA==") << true;
    QTest::addRow("oversized message") << QByteArray(20000, 'A') << false;
}

void TestHttpAuth::ntlmChallenges()
{
    QFETCH(QByteArray, token);
    QFETCH(bool, ok);

    const NtlmChallengeParse parsed = parseNtlmChallengeToken(token);
    QCOMPARE(parsed.ok, ok);
    // The reason is empty exactly when parsing succeeded.
    QCOMPARE(parsed.reason.isEmpty(), ok);
    if (ok)
        QCOMPARE(parsed.challenge.serverChallenge.size(), 8);
}

// What a proxy demands, as the proxy line's reason lists it.
void TestHttpAuth::offeredSchemes_data()
{
    // One list element stands for one header field, and a field may itself hold several
    // challenges.
    QTest::addColumn<QList<QByteArray>>("fields");
    QTest::addColumn<QStringList>("schemes");
    QTest::addColumn<bool>("onlyUnspeakable");
    QTest::addColumn<QString>("text");

    QTest::addRow("Negotiate only") << QList<QByteArray>{"Negotiate"} << QStringList{"Negotiate"} << true
                                    << "offered Negotiate; OpenVPN speaks none of them (it speaks Basic, Digest, NTLM)";
    QTest::addRow("Negotiate and NTLM, two fields, IIS style")
        << QList<QByteArray>{"Negotiate", "NTLM"} << QStringList{"Negotiate", "NTLM"} << false
        << "offered Negotiate, NTLM; OpenVPN speaks NTLM";
    QTest::addRow("one field, several challenges")
        << QList<QByteArray>{"Negotiate, Basic realm=\"corp\", Digest realm=\"corp\", nonce=\"n\""}
        << QStringList{"Negotiate", "Basic", "Digest"} << false
        << "offered Negotiate, Basic, Digest; OpenVPN speaks Basic, Digest";
    // Known schemes are compared without regard to case and reported in their usual spelling. A
    // repeat is dropped, and the first occurrence decides the position.
    QTest::addRow("case and repeats") << QList<QByteArray>{"ntlm", "NTLM TlRMTVNTUAACAAAA", "negotiate"}
                                      << QStringList{"NTLM", "Negotiate"} << false
                                      << "offered NTLM, Negotiate; OpenVPN speaks NTLM";
    QTest::addRow("Kerberos and Bearer") << QList<QByteArray>{"Kerberos", "Bearer realm=\"x\""}
                                         << QStringList{"Kerberos", "Bearer"} << true
                                         << "offered Kerberos, Bearer; OpenVPN speaks none of them (it speaks Basic, "
                                            "Digest, NTLM)";
    QTest::addRow("an unknown scheme is kept as sent")
        << QList<QByteArray>{"X-Corp-Token"} << QStringList{"X-Corp-Token"} << true
        << "offered X-Corp-Token; OpenVPN speaks none of them (it speaks Basic, Digest, NTLM)";
    // The name comes from the proxy and ends up in a message, so its length is limited.
    QTest::addRow("a long name is cut") << QList<QByteArray>{QByteArray(200, 'A')}
                                        << QStringList{QString(proxyhttp::kMaxSchemeNameChars, u'A')} << true
                                        << "offered " + QString(proxyhttp::kMaxSchemeNameChars, u'A')
                                               + "; OpenVPN speaks none of them (it speaks Basic, Digest, NTLM)";
    // Nothing offered is not the same as only unusable schemes offered: the flag stays false and
    // the text empty.
    QTest::addRow("no field") << QList<QByteArray>{} << QStringList{} << false << "";
    QTest::addRow("empty field") << QList<QByteArray>{""} << QStringList{} << false << "";
    // The broken Digest challenge still counts, because its scheme name was readable. It ends its
    // own field only, so Negotiate from the second field is listed.
    QTest::addRow("malformed after a good one: nothing after it")
        << QList<QByteArray>{"Basic realm=\"x\", Digest realm=\"unclosed", "Negotiate"}
        << QStringList{"Basic", "Digest", "Negotiate"} << false
        << "offered Basic, Digest, Negotiate; OpenVPN speaks Basic, Digest";
}

void TestHttpAuth::offeredSchemes()
{
    QFETCH(QList<QByteArray>, fields);
    QFETCH(QStringList, schemes);
    QFETCH(bool, onlyUnspeakable);
    QFETCH(QString, text);
    // Qualified because this slot hides the function of the same name. The resulting list is the
    // input of both checks that follow.
    const QStringList offered = proxyhttp::offeredSchemes(fields);
    QCOMPARE(offered, schemes);
    QCOMPARE(proxyhttp::onlyUnspeakableSchemes(offered), onlyUnspeakable);
    QCOMPARE(proxyhttp::offeredSchemesText(offered), text);
}

// Runs the slots with a QCoreApplication, so no display is needed. The .moc file has to be
// included after it because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestHttpAuth)
#include "tst_httpauth.moc"
