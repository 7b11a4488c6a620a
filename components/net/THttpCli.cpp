#include "components/net/THttpCli.h"

#include <memory>

#include "codec/AuthChallenge.h"
#include "codec/AuthSchemes.h"
#include "codec/DigestAuth.h"
#include "codec/HttpResponseReader.h"
#include "codec/NtlmAuth.h"
#include "codec/PortNumber.h"
#include "codec/SecretWipe.h"
#include "codec/TextChecks.h"
#include "components/MessagePump.h"
#include "components/net/Ipv4Address.h"
#include "components/net/Ipv4Lookup.h"
#include "components/net/WsaError.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>

using namespace proxyhttp;

namespace {

// What a proxy sends back may quote our request: some copy the
// Proxy-Authorization value into their reason phrase or an error text.
// Every such text is cleaned before it is kept, so no later output (line,
// JSON, report, plugin output) can show a credential. A quote cut short at
// the end of the text (a capped line) still shows a prefix; that is
// cleaned too once it is long enough to carry something.
constexpr qsizetype kMinRedactedPrefix = 6;
const QString kRedacted = QStringLiteral("[redacted]");

struct Secret
{
    QString text;
    bool cutToo = false; // a credential: its cut-off start is cleaned too
};

QString redacted(QString text, const QList<Secret> &secrets)
{
    for (const Secret &secret : secrets) {
        if (secret.text.size() < 4)
            continue; // too short to tell from ordinary words
        text.replace(secret.text, kRedacted);
        if (!secret.cutToo)
            continue;
        for (qsizetype length = std::min(secret.text.size() - 1, text.size()); length >= kMinRedactedPrefix; --length) {
            if (text.endsWith(QStringView(secret.text).left(length))) {
                text = text.left(text.size() - length) + kRedacted;
                break;
            }
        }
    }
    return text;
}

// What of an Authorization value must not show: all of it, and its
// credentials: the token of Basic and NTLM (RFC 7617, MS-NLMP), a Digest
// response's hash (RFC 7616).
QList<Secret> secretsOf(const QByteArray &authorization)
{
    QList<Secret> out{{QString::fromLatin1(authorization), false}};
    const QByteArray response = "response=\"";
    const qsizetype at = authorization.indexOf(response);
    if (authorization.startsWith("Digest ")) {
        if (at >= 0) {
            const qsizetype from = at + response.size();
            const qsizetype end = authorization.indexOf('"', from);
            out.append({QString::fromLatin1(authorization.mid(from, end < 0 ? -1 : end - from)), true});
        }
    } else if (const qsizetype space = authorization.indexOf(' '); space > 0) {
        out.append({QString::fromLatin1(authorization.mid(space + 1)), true});
    }
    return out;
}

// Qt folds several errno values into NetworkError; its fixed English texts
// tell them apart again.
int wsaNumberOf(QAbstractSocket::SocketError error, const QString &text)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return WsaError::Econnrefused;
    case QAbstractSocket::RemoteHostClosedError:
        return WsaError::Econnaborted;
    case QAbstractSocket::HostNotFoundError:
        return WsaError::HostNotFound;
    case QAbstractSocket::SocketAccessError:
        return WsaError::Eaccess;
    case QAbstractSocket::SocketResourceError:
        return WsaError::Enobufs;
    case QAbstractSocket::SocketTimeoutError:
        return WsaError::Etimedout;
    case QAbstractSocket::AddressInUseError:
        return WsaError::Eaddrinuse;
    case QAbstractSocket::SocketAddressNotAvailableError:
        return WsaError::Eaddrnotavail;
    case QAbstractSocket::UnsupportedSocketOperationError:
        return WsaError::Eopnotsupp;
    case QAbstractSocket::NetworkError:
        if (text.contains(QLatin1String("Network unreachable"), Qt::CaseInsensitive))
            return WsaError::Enetunreach;
        if (text.contains(QLatin1String("Host unreachable"), Qt::CaseInsensitive))
            return WsaError::Ehostunreach;
        if (text.contains(QLatin1String("timed out"), Qt::CaseInsensitive))
            return WsaError::Etimedout;
        if (text.contains(QLatin1String("reset"), Qt::CaseInsensitive))
            return WsaError::Econnreset;
        return WsaError::Enetdown;
    default:
        return WsaError::Einval;
    }
}

QString withErrorNumber(const QString &description, int number)
{
    return description + QStringLiteral(" (Error #") + QString::number(number) + QLatin1Char(')');
}

// A host name (letters, digits, "-" and "_" in dot-separated labels of at
// most 63 bytes, RFC 1123 section 2.1), a dotted IPv4 address, or an IPv6
// address in brackets: what may stand before the port in a CONNECT target.
bool isHostOrAddress(const QString &host)
{
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        return QHostAddress(host.mid(1, host.size() - 2)).protocol() == QAbstractSocket::IPv6Protocol;
    QStringView name(host);
    if (name.endsWith(u'.'))
        name.chop(1); // the root label of a fully qualified name
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QStringView label : name.split(QLatin1Char('.'))) {
        if (label.isEmpty() || label.size() > 63)
            return false;
        for (const QChar c : label) {
            const bool ldh = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                             || c == u'-' || c == u'_';
            if (!ldh)
                return false;
        }
    }
    return true;
}

// Windows FILETIME: 100 ns ticks since 1601-01-01 UTC.
quint64 fileTimeNow()
{
    constexpr quint64 kUnixEpochInFileTimeMs = 11644473600000ULL;
    return (quint64(QDateTime::currentMSecsSinceEpoch()) + kUnixEpochInFileTimeMs) * 10000ULL;
}

// Watches for QCoreApplication::quit() while Head() waits: the nested
// processing never returns to exec(), so the quit would otherwise be lost.
class QuitWatch : public QObject
{
public:
    bool seen = false;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit)
            seen = true;
        return false;
    }
};

} // namespace

struct THttpCli::Private
{
    enum class Phase { Idle, Resolving, Connecting, Answer, Draining };
    enum class Scheme { None, Ntlm, Digest, Basic };
    THttpCli::Ending howEnded = THttpCli::Ending::None;
    QAbstractSocket::SocketError socketError = QAbstractSocket::UnknownSocketError;
    bool socketErrorSeen = false;

    THttpCli *q;
    Phase phase = Phase::Idle;
    bool running = false;
    // Watches for the application's Quit while a request runs.
    std::unique_ptr<QuitWatch> quit;
    bool ending = false;
    int status = 0;
    QString reason;
    bool result = true;

    // The request being carried out
    QByteArray authority; // "A:N", as the URL gives it
    QByteArray hostHeader;
    QHostAddress proxyAddress;
    quint16 proxyPort = 0;
    QString user;
    QString password;

    Ipv4Lookup lookup;
    QPointer<QTcpSocket> socket;
    bool inConnectCall = false;
    QString connectCallError;
    QElapsedTimer lastActivity;

    HttpResponseReader reader;
    HttpBodyDrain drain;

    Scheme scheme = Scheme::None;
    QStringList schemesOffered; // from the request's first 407 that named any
    bool ntlmNegotiateSent = false;
    bool digestStaleRetried = false;
    int authRounds = 0;
    QByteArray authorization; // for the next request
    // The password and every Authorization value sent, as they could come
    // back in the proxy's words; wiped with the rest.
    QList<Secret> sentSecrets;
    bool nextNeedsSameConnection = false;

    explicit Private(THttpCli *owner) : q(owner) {}

    bool start();
    void resolve();
    void onLookup(int gaiError, quint32 address);
    void connectProxy();
    void onConnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onReadyRead();
    void onDisconnected();
    void sendRequest();
    void takeBytes(const QByteArray &bytes);
    void takeHead();
    void answerChallenge();
    void nextRound(bool sameConnection);
    void connectionEnded(const QString &socketError);
    void dropSocket();
    void wipeSecrets();
    void finish(THttpCli::Ending ending, int code, const QString &phrase, bool ok);
    void finishWithAnswer();
    void finishAuthentication(const QString &why);
    QByteArray randomBytes(int count) const;
    void touch() { lastActivity.restart(); }
};

QByteArray THttpCli::Private::randomBytes(int count) const
{
    if (q->RandomBytes) {
        QByteArray bytes = q->RandomBytes(count);
        bytes.resize(count, '\0');
        return bytes;
    }
    QByteArray bytes(count, '\0');
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

void THttpCli::Private::dropSocket()
{
    if (!socket)
        return;
    QObject::disconnect(socket, nullptr, q, nullptr);
    socket->close();
    socket->deleteLater();
    socket = nullptr;
}

// Only this object's own copies: ProxyPassword stays the caller's.
void THttpCli::Private::wipeSecrets()
{
    SecretWipe::wipe(password);
    SecretWipe::wipe(authorization);
    for (Secret &secret : sentSecrets)
        SecretWipe::wipe(secret.text);
    sentSecrets.clear();
}

void THttpCli::Private::finish(THttpCli::Ending how, int code, const QString &phrase, bool ok)
{
    if (!running)
        return;
    lookup.cancel();
    dropSocket();
    reason = redacted(phrase, sentSecrets);
    wipeSecrets();
    status = code;
    result = ok;
    howEnded = how;
    phase = Phase::Idle;
    running = false;
}

// Every request is HTTP/1.0 and every probe opens its own connection, so the
// connection ends with the answer whatever keep-alive the proxy offers.
void THttpCli::Private::finishWithAnswer()
{
    const int code = reader.statusCode();
    finish(THttpCli::Ending::Answer, code, QString::fromLatin1(reader.reasonPhrase()),
           !(code >= 400 && code != 401 && code != 407));
}

// The proxy's 407 stands; the phrase says why the exchange could not go on.
void THttpCli::Private::finishAuthentication(const QString &why)
{
    finish(THttpCli::Ending::AuthenticationFailed, 407, QStringLiteral("Proxy authentication failed: ") + why, true);
}

bool THttpCli::Private::start()
{
    // URL = "https://" A ":" N; only a tunnel through the proxy is asked for.
    const QString url = q->URL;
    const QString scheme = QStringLiteral("https://");
    if (!q->OnlyProxyConnect || !url.startsWith(scheme, Qt::CaseInsensitive)) {
        finish(THttpCli::Ending::RefusedInput, 404,
               QStringLiteral("Request refused: only tunnel requests for https URLs are supported"), false);
        return false;
    }
    const QString rest = url.mid(scheme.size());
    if (!TextChecks::fitsRequestLine(rest)) {
        finish(THttpCli::Ending::RefusedInput, 404,
               QStringLiteral("Request refused: the target address contains control characters or blanks"), false);
        return false;
    }
    // The target is host ":" port and nothing else: a path, query, fragment
    // or user part would be cut off or taken for the host, and the tunnel
    // asked for another port than the one the probe names.
    for (const QChar stray : {u'/', u'?', u'#', u'@'}) {
        if (rest.contains(stray)) {
            finish(THttpCli::Ending::RefusedInput, 404,
                   QStringLiteral("Request refused: the target address \"%1\" holds \"%2\", "
                                  "which is no part of a host name or an IP address")
                       .arg(rest, stray),
                   false);
            return false;
        }
    }
    QString host = rest;
    QString port = QStringLiteral("443");
    const qsizetype colon = rest.lastIndexOf(QLatin1Char(':'));
    const qsizetype bracket = rest.lastIndexOf(QLatin1Char(']'));
    if (colon > bracket) {
        host = rest.left(colon);
        port = rest.mid(colon + 1);
    }
    const std::optional<quint16> portNumber = PortNumber::parse(port, 1);
    if (!portNumber || !isHostOrAddress(host)) {
        finish(THttpCli::Ending::RefusedInput, 404,
               QStringLiteral("Request refused: the target address or port is invalid"), false);
        return false;
    }
    authority = (host + QLatin1Char(':') + port).toLatin1();
    // RFC 9112 section 3.2: the default port of http may be left out.
    hostHeader = *portNumber == 80 ? host.toLatin1() : authority;

    user = q->ProxyUsername;
    // A copy of our own, so it can be overwritten when the probe ends.
    password = QString(q->ProxyPassword.constData(), q->ProxyPassword.size());
    sentSecrets.append({password, true});
    if (TextChecks::hasControlCharacters(user)) {
        finish(THttpCli::Ending::RefusedInput, 404,
               QStringLiteral("Request refused: the proxy user name contains control characters"), false);
        return false;
    }

    if (q->Proxy.isEmpty()) {
        finish(THttpCli::Ending::RefusedInput, 404,
               withErrorNumber(QStringLiteral("can't connect: no proxy name given"), WsaError::Edestaddrreq), false);
        return false;
    }
    // Blanks around the number are forgiven, as a typed field may hold them.
    const std::optional<quint16> proxyPortNumber = PortNumber::parse(q->ProxyPort.trimmed(), 1);
    if (!proxyPortNumber) {
        finish(THttpCli::Ending::RefusedInput, 404,
               withErrorNumber(QStringLiteral("can't connect: the proxy port is not a number from 1 to 65535"),
                               WsaError::Einval),
               false);
        return false;
    }
    proxyPort = *proxyPortNumber;
    return true;
}

void THttpCli::Private::resolve()
{
    touch();
    const QHostAddress literal(q->Proxy);
    if (!literal.isNull()) {
        proxyAddress = literal;
        connectProxy();
        return;
    }
    phase = Phase::Resolving;
    // Internationalised names are looked up in their ASCII form (RFC 5891);
    // a name that has none cannot exist and is not asked for.
    const QString ace = QString::fromLatin1(QUrl::toAce(q->Proxy));
    QString error;
    if (ace.isEmpty()
        || !lookup.start(
            ace, [this](int rc, quint32 address) { onLookup(rc, address); }, &error))
        finish(THttpCli::Ending::ProxyUnreachable, 404, QStringLiteral("can't resolve hostname to IP address"), false);
}

void THttpCli::Private::onLookup(int gaiError, quint32 address)
{
    if (!running || phase != Phase::Resolving)
        return; // the end of a lookup that was abandoned
    touch();
    if (gaiError != 0) {
        finish(THttpCli::Ending::ProxyUnreachable, 404, QStringLiteral("can't resolve hostname to IP address"), false);
        return;
    }
    proxyAddress = QHostAddress(address);
    connectProxy();
}

void THttpCli::Private::connectProxy()
{
    phase = Phase::Connecting;
    socket = new QTcpSocket(q);
    socket->setProxy(QNetworkProxy::NoProxy);
    QObject::connect(socket, &QTcpSocket::connected, q, [this] { onConnected(); });
    QObject::connect(socket, &QTcpSocket::readyRead, q, [this] { onReadyRead(); });
    QObject::connect(socket, &QTcpSocket::disconnected, q, [this] { onDisconnected(); });
    QObject::connect(socket, &QTcpSocket::errorOccurred, q,
                     [this](QAbstractSocket::SocketError e) { onSocketError(e); });
    QObject::connect(socket, &QTcpSocket::bytesWritten, q, [this] { touch(); });

    connectCallError.clear();
    inConnectCall = true;
    const QHostAddress local(q->LocalAddr);
    if (!q->LocalAddr.isEmpty() && local != QHostAddress(QHostAddress::AnyIPv4)) {
        if (local.isNull()) {
            connectCallError = QStringLiteral("can't connect: ")
                               + withErrorNumber(QStringLiteral("invalid local address"), WsaError::Eaddrnotavail);
        } else if (!socket->bind(local)) {
            connectCallError = QStringLiteral("can't connect: ")
                               + withErrorNumber(socket->errorString(),
                                                 wsaNumberOf(socket->error(), socket->errorString()));
        }
    }
    if (connectCallError.isEmpty())
        socket->connectToHost(proxyAddress, proxyPort);
    inConnectCall = false;
    if (!connectCallError.isEmpty())
        finish(THttpCli::Ending::ProxyUnreachable, 404, connectCallError, false);
}

void THttpCli::Private::onConnected()
{
    if (!running)
        return;
    touch();
    sendRequest();
}

void THttpCli::Private::sendRequest()
{
    // Exactly these lines (and the authorization when answering a
    // challenge), in Latin-1, as one write.
    QByteArray request;
    request += "CONNECT " + authority + " HTTP/" + q->RequestVer.toLatin1() + "\r\n";
    request += "User-Agent: " + q->Agent.toLatin1() + "\r\n";
    request += "Host: " + hostHeader + "\r\n";
    request += "Proxy-Connection: Keep-Alive\r\n";
    request += "Content-Length: 0\r\n";
    if (!authorization.isEmpty())
        request += "Proxy-Authorization: " + authorization + "\r\n";
    request += "\r\n";
    reader = HttpResponseReader();
    phase = Phase::Answer;
    socket->write(request);
    SecretWipe::wipe(request); // it held the Proxy-Authorization value
}

void THttpCli::Private::onSocketError(QAbstractSocket::SocketError error)
{
    if (!running || !socket)
        return;
    const QString text = socket->errorString();
    const QString described = withErrorNumber(text, wsaNumberOf(error, text));
    socketError = error;
    socketErrorSeen = true;
    if (inConnectCall) {
        // Reported once connectToHost() returns. A refusal is the proxy's
        // answer, as when it comes later: where the system reports it within
        // the call (Winsock on loopback) it reads the same.
        connectCallError = error == QAbstractSocket::ConnectionRefusedError
                               ? described
                               : QStringLiteral("can't connect: ") + described;
        return;
    }
    if (phase == Phase::Connecting) {
        finish(THttpCli::Ending::ProxyUnreachable, 404, described, false);
        return;
    }
    // A close by the peer is what the disconnected signal reports.
    if (error == QAbstractSocket::RemoteHostClosedError)
        return;
    const QByteArray pending = socket->readAll();
    if (!pending.isEmpty())
        takeBytes(pending);
    if (running)
        connectionEnded(described);
}

void THttpCli::Private::onReadyRead()
{
    if (!running || !socket)
        return;
    touch();
    takeBytes(socket->readAll());
}

void THttpCli::Private::onDisconnected()
{
    if (!running || !socket)
        return;
    touch();
    const QByteArray pending = socket->readAll();
    if (!pending.isEmpty())
        takeBytes(pending);
    if (running)
        connectionEnded(QString());
}

void THttpCli::Private::takeBytes(const QByteArray &bytes)
{
    if (phase == Phase::Answer) {
        reader.feed(bytes);
        if (reader.finished())
            takeHead();
        return;
    }
    if (phase == Phase::Draining) {
        switch (drain.feed(bytes)) {
        case HttpBodyDrain::State::Done:
            nextRound(true);
            break;
        case HttpBodyDrain::State::Malformed:
        case HttpBodyDrain::State::TooLarge:
            nextRound(false);
            break;
        case HttpBodyDrain::State::Draining:
            break;
        }
    }
    // Bytes in any other phase (after the answer) are not read.
}

// The connection ended (closed by the proxy, or a socket error) before the
// request was over.
void THttpCli::Private::connectionEnded(const QString &socketError)
{
    const QString why = socketError.isEmpty() ? QString() : QStringLiteral(": ") + socketError;
    if (phase == Phase::Answer) {
        // No valid status line: the probe fails, saying what happened rather
        // than leaving the phrase of an earlier request.
        if (reader.state() == HttpResponseReader::State::StatusLine) {
            if (reader.midLine())
                finish(THttpCli::Ending::ClosedWithoutStatus, 0,
                       QStringLiteral("Connection closed by proxy in the middle of the status line") + why, false);
            else
                finish(THttpCli::Ending::ClosedWithoutStatus, 0,
                       QStringLiteral("Connection closed by proxy without an answer") + why, false);
        } else {
            finish(THttpCli::Ending::ClosedWithoutStatus, 404,
                   QStringLiteral("Connection closed by proxy before the end of the answer's header") + why, false);
        }
        return;
    }
    if (phase == Phase::Draining) {
        // A body that runs to the close has ended; any other is cut short.
        // Either way the next round needs a new connection.
        nextRound(false);
        return;
    }
    finish(THttpCli::Ending::ClosedWithoutStatus, 404,
           withErrorNumber(QStringLiteral("Connection closed by proxy"), WsaError::Econnaborted), false);
}

void THttpCli::Private::takeHead()
{
    // The reader has dropped interim (1xx) answers already.
    switch (reader.state()) {
    case HttpResponseReader::State::Malformed:
        finish(THttpCli::Ending::BadAnswer, 0, reader.error(), false);
        return;
    case HttpResponseReader::State::BadHeader:
    case HttpResponseReader::State::TooLarge:
        finish(THttpCli::Ending::BadAnswer, 404, reader.error(), false);
        return;
    case HttpResponseReader::State::StatusLine:
    case HttpResponseReader::State::Headers:
        return;
    case HttpResponseReader::State::Complete:
        break;
    }
    status = reader.statusCode();
    if (status == 407 && schemesOffered.isEmpty())
        schemesOffered = proxyhttp::offeredSchemes(reader.values("Proxy-Authenticate"));
    if (status == 407 && !user.isEmpty() && !password.isEmpty())
        answerChallenge();
    else
        finishWithAnswer();
}

void THttpCli::Private::answerChallenge()
{
    QList<AuthChallenge> challenges;
    for (const QByteArray &value : reader.values("Proxy-Authenticate"))
        challenges += parseAuthChallenges(value);

    auto offered = [&challenges](QByteArrayView name) {
        for (const AuthChallenge &c : challenges) {
            if (c.isScheme(name))
                return true;
        }
        return false;
    };
    auto usableDigest = [&challenges](DigestChallengeParse *out) {
        DigestChallengeParse last;
        for (const AuthChallenge &c : challenges) {
            if (!c.isScheme("Digest"))
                continue;
            last = parseDigestChallenge(c);
            if (last.usable)
                break;
        }
        *out = last;
        return last.usable;
    };
    auto digestAnswer = [this](const DigestChallenge &c) {
        DigestCredentials cred;
        cred.user = user;
        cred.password = password;
        cred.method = "CONNECT";
        cred.uri = authority; // the request-target of CONNECT
        cred.cnonce = randomBytes(16).toHex();
        cred.nc = 1;
        return digestAuthorization(c, cred);
    };

    QByteArray next;
    nextNeedsSameConnection = false;
    switch (scheme) {
    case Scheme::None: {
        DigestChallengeParse digest;
        if (offered("NTLM")) {
            scheme = Scheme::Ntlm;
            ntlmNegotiateSent = true;
            next = "NTLM " + ntlmNegotiateMessage().toBase64();
        } else if (usableDigest(&digest)) {
            scheme = Scheme::Digest;
            next = digestAnswer(digest.challenge);
        } else if (offered("Basic")) {
            scheme = Scheme::Basic;
            next = basicAuthorization(user, password);
        } else {
            finishWithAnswer(); // nothing offered that this client speaks
            return;
        }
        break;
    }
    case Scheme::Ntlm: {
        if (!ntlmNegotiateSent) {
            finishWithAnswer(); // the AUTHENTICATE message was refused
            return;
        }
        ntlmNegotiateSent = false;
        QByteArray token;
        for (const AuthChallenge &c : challenges) {
            if (c.isScheme("NTLM") && !c.token68.isEmpty()) {
                token = c.token68;
                break;
            }
        }
        const NtlmChallengeParse parsed = parseNtlmChallengeToken(token);
        if (!parsed.ok) {
            finishAuthentication(parsed.reason);
            return;
        }
        NtlmCredentials cred;
        cred.user = user;
        cred.password = password;
        cred.clientChallenge = randomBytes(8);
        cred.timestamp = q->NtlmTimestamp ? q->NtlmTimestamp() : fileTimeNow();
        const QByteArray message = ntlmAuthenticateMessage(parsed.challenge, cred);
        if (message.isEmpty()) {
            finishAuthentication(QStringLiteral("user name too long for NTLM"));
            return;
        }
        next = "NTLM " + message.toBase64();
        nextNeedsSameConnection = true; // NTLM authenticates the connection
        break;
    }
    case Scheme::Digest: {
        // Only a stale nonce earns a retry (RFC 7616 section 3.3); another
        // challenge means the credentials were wrong.
        DigestChallengeParse digest;
        if (digestStaleRetried || !usableDigest(&digest) || !digest.challenge.stale) {
            finishWithAnswer();
            return;
        }
        digestStaleRetried = true;
        next = digestAnswer(digest.challenge);
        break;
    }
    case Scheme::Basic:
        finishWithAnswer();
        return;
    }

    if (authRounds >= 3) {
        finishWithAnswer();
        return;
    }
    ++authRounds;
    SecretWipe::wipe(authorization);
    authorization = next;
    sentSecrets.append(secretsOf(authorization));

    // The 407's body stands between this answer and the next request on a
    // kept connection. HTTP/1.1 keeps it unless told to close; HTTP/1.0 only
    // when the proxy says keep-alive (RFC 9112 section 9.3).
    const bool http11 = reader.versionMajor() > 1 || (reader.versionMajor() == 1 && reader.versionMinor() >= 1);
    const bool closing = reader.hasToken("Connection", "close") || reader.hasToken("Proxy-Connection", "close");
    const bool keepAlive = reader.hasToken("Connection", "keep-alive")
                           || reader.hasToken("Proxy-Connection", "keep-alive");
    const bool persistent = !closing && (http11 || keepAlive);
    const BodyLength body = bodyLengthOf(reader);
    if (!persistent || body.framing == BodyFraming::UntilClose || body.framing == BodyFraming::Invalid) {
        nextRound(false);
        return;
    }
    phase = Phase::Draining;
    drain = HttpBodyDrain(body);
    takeBytes(reader.leftover());
    if (running && phase == Phase::Draining && drain.state() == HttpBodyDrain::State::Done)
        nextRound(true);
}

void THttpCli::Private::nextRound(bool sameConnection)
{
    if (sameConnection && socket && socket->state() == QAbstractSocket::ConnectedState) {
        sendRequest();
        return;
    }
    if (nextNeedsSameConnection) {
        finishAuthentication(QStringLiteral("the proxy closed the connection after its NTLM challenge"));
        return;
    }
    dropSocket();
    connectProxy();
}

THttpCli::THttpCli(int timeoutSeconds, QObject *parent) : QObject(parent), Timeout(timeoutSeconds), d(new Private(this))
{}

THttpCli::~THttpCli()
{
    d->wipeSecrets();
    delete d;
}

bool THttpCli::Head()
{
    if (d->running)
        return false; // a nested call from inside the wait
    if (!StartHead())
        return d->result;
    while (!StepHead())
        MessagePump::pumpMessagesFor(1000);
    return d->result;
}

bool THttpCli::StartHead()
{
    if (d->running)
        return false;

    // A leftover connection (there is none between requests) and a leftover
    // phrase on failure are both taken care of by finish().
    d->dropSocket();
    d->running = true;
    d->howEnded = Ending::None;
    d->socketErrorSeen = false;
    d->status = 0;
    d->result = true;
    d->scheme = Private::Scheme::None;
    d->schemesOffered.clear();
    d->ntlmNegotiateSent = false;
    d->digestStaleRetried = false;
    d->authRounds = 0;
    d->wipeSecrets();
    d->nextNeedsSameConnection = false;
    d->touch();

    if (d->ending) {
        d->finish(THttpCli::Ending::Aborted, 404, QStringLiteral("Request aborted"), false);
        return false;
    }
    if (!d->start())
        return false;
    d->resolve();
    if (!d->running)
        return false;
    d->quit = std::make_unique<QuitWatch>();
    if (QCoreApplication *app = QCoreApplication::instance())
        app->installEventFilter(d->quit.get());
    return true;
}

bool THttpCli::StepHead()
{
    if (d->running) {
        if (QCoreApplication::closingDown() || (d->quit && d->quit->seen))
            d->finish(THttpCli::Ending::Aborted, 404, QStringLiteral("Request aborted"), false);
        else if (d->lastActivity.elapsed() >= qint64(Timeout) * 1000)
            d->finish(THttpCli::Ending::IdleTimeout, 404, QStringLiteral("Request aborted on timeout"), false);
    }
    if (d->running)
        return false;
    d->quit.reset();
    return true;
}

bool THttpCli::HeadResult() const
{
    return d->result;
}

void THttpCli::EndRequests()
{
    d->ending = true;
    d->finish(THttpCli::Ending::Aborted, 404, QStringLiteral("Request aborted"), false);
}

void THttpCli::Abort()
{
    if (d->running) {
        d->finish(THttpCli::Ending::Aborted, 404, QStringLiteral("Connection aborted on request"), false);
        return;
    }
    d->dropSocket();
    d->status = 200;
    d->reason = QStringLiteral("OK");
}

THttpCli::Ending THttpCli::LastEnding() const
{
    return d->howEnded;
}

QStringList THttpCli::SchemesOffered() const
{
    return d->schemesOffered;
}

QString THttpCli::SchemeTried() const
{
    switch (d->scheme) {
    case Private::Scheme::Ntlm:
        return QStringLiteral("NTLM");
    case Private::Scheme::Digest:
        return QStringLiteral("Digest");
    case Private::Scheme::Basic:
        return QStringLiteral("Basic");
    case Private::Scheme::None:
        break;
    }
    return {};
}

int THttpCli::SocketError() const
{
    return d->socketErrorSeen ? int(d->socketError) : -1;
}

int THttpCli::StatusCode() const
{
    return d->status;
}

QString THttpCli::ReasonPhrase() const
{
    return d->reason;
}
