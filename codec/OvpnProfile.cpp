#include "codec/OvpnProfile.h"

#include "codec/SecretWipe.h"

namespace {

constexpr char kInlineMarker[] = "[inline]";
// Directive names are short words; a longer one is noted cut to this.
constexpr int kMaxNameChars = 40;
constexpr int kMaxNotedNames = 200;

bool isNameChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isName(QByteArrayView word)
{
    if (word.isEmpty() || word.size() > kMaxNameChars)
        return false;
    for (const char c : word) {
        if (!isNameChar(c))
            return false;
    }
    return true;
}

// OpenVPN's config tokenizer, as far as a client profile needs it. Returns
// false with a reason on an unterminated quote or too many tokens.
bool splitLine(QByteArrayView line, QList<QByteArray> *tokens, QString *reason)
{
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        if (i == line.size())
            break;
        if (line[i] == '#' || line[i] == ';')
            break;
        QByteArray token;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            const char c = line[i];
            if (c == '"' || c == '\'') {
                const char quote = c;
                ++i;
                bool closed = false;
                while (i < line.size()) {
                    if (line[i] == quote) {
                        closed = true;
                        ++i;
                        break;
                    }
                    if (quote == '"' && line[i] == '\\' && i + 1 < line.size())
                        ++i;
                    token += line[i++];
                }
                if (!closed) {
                    *reason = QStringLiteral("an unterminated quote");
                    return false;
                }
                continue;
            }
            if (c == '\\' && i + 1 < line.size())
                ++i;
            token += line[i++];
        }
        if (tokens->size() == OvpnProfile::kMaxTokens) {
            *reason = QStringLiteral("more than %1 words").arg(OvpnProfile::kMaxTokens);
            return false;
        }
        tokens->append(token);
    }
    return true;
}

std::optional<OvpnProfile::Protocol> protocolFrom(QByteArrayView word)
{
    for (const char *udp : {"udp", "udp4", "udp6"}) {
        if (word == QByteArrayView(udp))
            return OvpnProfile::Protocol::Udp;
    }
    for (const char *tcp : {"tcp", "tcp4", "tcp6", "tcp-client", "tcp4-client", "tcp6-client"}) {
        if (word == QByteArrayView(tcp))
            return OvpnProfile::Protocol::Tcp;
    }
    return std::nullopt;
}

std::optional<quint16> portFrom(QByteArrayView word)
{
    if (word.isEmpty() || word.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const char c : word) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

std::optional<OpenVpnStaticKey::Direction> directionFrom(QByteArrayView word)
{
    if (word == "0")
        return OpenVpnStaticKey::Direction::Normal;
    if (word == "1")
        return OpenVpnStaticKey::Direction::Inverse;
    return std::nullopt;
}

// A host name or address as the remote line gives it: printable ASCII
// without white space, the length DNS allows.
bool isHost(QByteArrayView word)
{
    if (word.isEmpty() || word.size() > 253)
        return false;
    for (const char c : word) {
        if (c <= ' ' || c > '~' || c == '/' || c == '\\')
            return false;
    }
    return true;
}

QString keyModeName(OvpnProfile::KeyMode mode)
{
    switch (mode) {
    case OvpnProfile::KeyMode::TlsAuth:
        return QStringLiteral("tls-auth");
    case OvpnProfile::KeyMode::TlsCrypt:
        return QStringLiteral("tls-crypt");
    case OvpnProfile::KeyMode::TlsCryptV2:
        return QStringLiteral("tls-crypt-v2");
    case OvpnProfile::KeyMode::None:
        break;
    }
    return {};
}

} // namespace

bool OvpnProfile::fail(const QString &reason)
{
    if (m_error.isEmpty())
        m_error = reason;
    return false;
}

void OvpnProfile::noteRead(const QString &name)
{
    if (!m_read.contains(name))
        m_read.append(name);
}

void OvpnProfile::noteIgnored(const QString &name)
{
    if (!m_ignored.contains(name) && m_ignored.size() < kMaxNotedNames)
        m_ignored.append(name);
}

OvpnProfile OvpnProfile::parse(const QByteArray &text)
{
    OvpnProfile profile;
    if (text.size() > kMaxFileBytes) {
        profile.fail(QStringLiteral("the profile is larger than %1 bytes").arg(kMaxFileBytes));
        return profile;
    }
    QByteArrayView rest(text);
    if (rest.startsWith("\xEF\xBB\xBF"))
        rest = rest.sliced(3);

    QByteArray blockName; // inside <blockName> ... </blockName> when not empty
    QByteArray blockBody;
    int blockStart = 0;
    int lineNumber = 0;
    qsizetype pos = 0;
    while (pos < rest.size() && profile.isValid()) {
        qsizetype end = rest.indexOf('\n', pos);
        if (end < 0)
            end = rest.size();
        QByteArrayView line = rest.sliced(pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (line.size() > kMaxLineBytes) {
            profile.fail(QStringLiteral("line %1 is longer than %2 bytes").arg(lineNumber).arg(kMaxLineBytes));
            break;
        }
        // A profile is text: control bytes mean a binary file was chosen.
        for (const char c : line) {
            if ((uchar(c) < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
                profile.fail(
                    QStringLiteral("line %1 holds binary data: this is not an OpenVPN profile").arg(lineNumber));
                break;
            }
        }
        if (!profile.isValid())
            break;
        const QByteArrayView trimmed = line.trimmed();

        if (!blockName.isEmpty()) {
            if (trimmed == QByteArray("</" + blockName + '>')) {
                profile.takeBlock(blockName, blockBody, blockStart);
                SecretWipe::wipe(blockBody);
                blockName.clear();
            } else if (blockName == "tls-auth" || blockName == "tls-crypt" || blockName == "tls-crypt-v2"
                       || blockName == "connection" || blockName == "ca") {
                blockBody.append(line);
                blockBody.append('\n');
            }
            continue;
        }
        if (trimmed.startsWith('<') && trimmed.endsWith('>') && !trimmed.startsWith("</")) {
            const QByteArrayView name = trimmed.sliced(1, trimmed.size() - 2);
            if (!isName(name)) {
                profile.fail(QStringLiteral("line %1 opens a block with an unusable name").arg(lineNumber));
                break;
            }
            blockName = name.toByteArray();
            blockStart = lineNumber;
            continue;
        }

        QList<QByteArray> tokens;
        QString reason;
        if (!splitLine(line, &tokens, &reason)) {
            profile.fail(QStringLiteral("line %1 has %2").arg(lineNumber).arg(reason));
            break;
        }
        if (tokens.isEmpty())
            continue;
        // Options given as on the command line ("--remote") mean the same.
        if (tokens[0].startsWith("--"))
            tokens[0].remove(0, 2);
        if (!isName(tokens[0])) {
            profile.fail(QStringLiteral("line %1 does not start with a directive name").arg(lineNumber));
            break;
        }
        profile.takeDirective(tokens, lineNumber);
        for (QByteArray &token : tokens)
            SecretWipe::wipe(token);
    }
    SecretWipe::wipe(blockBody);
    if (!profile.isValid())
        return profile;
    if (!blockName.isEmpty()) {
        profile.fail(QStringLiteral("the <%1> block of line %2 is never closed")
                         .arg(QString::fromLatin1(blockName))
                         .arg(blockStart));
        return profile;
    }
    if (profile.m_remotePort)
        profile.m_port = *profile.m_remotePort;
    if (profile.m_remoteProtocol)
        profile.m_protocol = *profile.m_remoteProtocol;
    if (profile.m_keyMode != KeyMode::None && profile.m_keyFile.isEmpty() && !profile.m_key
        && !profile.m_tlsCryptV2Key) {
        profile.fail(QStringLiteral("the profile names an inline %1 key but has no <%1> block")
                         .arg(keyModeName(profile.m_keyMode)));
    }
    return profile;
}

bool OvpnProfile::takeBlock(const QByteArray &name, QByteArray &body, int lineNumber)
{
    const QString tag = QString::fromLatin1(name);
    if (name == "connection")
        return takeConnection(body, lineNumber);
    if (name == "ca") {
        noteRead(u'<' + tag + u'>');
        if (body.size() > kMaxCaBytes)
            return fail(
                QStringLiteral("the <ca> block of line %1 is larger than %2 bytes").arg(lineNumber).arg(kMaxCaBytes));
        m_caPem = body;
        m_caFile.clear();
        return true;
    }
    if (name != "tls-auth" && name != "tls-crypt" && name != "tls-crypt-v2") {
        noteIgnored(u'<' + tag + u'>');
        return true;
    }
    const KeyMode mode = name == "tls-auth"    ? KeyMode::TlsAuth
                         : name == "tls-crypt" ? KeyMode::TlsCrypt
                                               : KeyMode::TlsCryptV2;
    if (m_keyMode != KeyMode::None && m_keyMode != mode)
        return fail(QStringLiteral("the profile has both %1 and %2").arg(keyModeName(m_keyMode), keyModeName(mode)));
    noteRead(u'<' + tag + u'>');
    m_keyMode = mode;
    m_keyFile.clear();
    if (!takeKey(body))
        return fail(QStringLiteral("the <%1> block of line %2: %3").arg(tag).arg(lineNumber).arg(m_keyError));
    return true;
}

// A <connection> block holds one remote with its own port and protocol; a
// client tries the blocks in order, so the first remote found is the one
// taken, as with plain remote lines. Its other options are left alone.
bool OvpnProfile::takeConnection(const QByteArray &body, int lineNumber)
{
    noteRead(QStringLiteral("<connection>"));
    const OvpnProfile block = parse(body);
    if (!block.isValid())
        return fail(QStringLiteral("the <connection> block of line %1: %2").arg(lineNumber).arg(block.error()));
    for (const QString &name : block.m_read)
        noteRead(name);
    for (const QString &name : block.m_ignored)
        noteIgnored(name);
    if (block.m_remoteCount == 0)
        return true;
    if (m_remoteCount == 0) {
        m_remoteHost = block.m_remoteHost;
        if (block.m_remotePort || block.m_portGiven)
            m_remotePort = block.m_port;
        if (block.m_remoteProtocol || block.m_protocolGiven)
            m_remoteProtocol = block.m_protocol;
    }
    m_remoteCount += block.m_remoteCount;
    return true;
}

bool OvpnProfile::takeDirective(const QList<QByteArray> &tokens, int lineNumber)
{
    const QByteArray &name = tokens[0];
    const QString tag = QString::fromLatin1(name);
    const qsizetype args = tokens.size() - 1;
    const auto bad = [&](const QString &what) {
        return fail(QStringLiteral("line %1 (%2): %3").arg(lineNumber).arg(tag, what));
    };

    if (name == "remote") {
        noteRead(tag);
        if (++m_remoteCount > 1)
            return true; // the first remote is the one a client tries first
        if (args < 1 || args > 3 || !isHost(tokens[1]))
            return bad(QStringLiteral("expected a host name or address, then optionally a port and a protocol"));
        m_remoteHost = QString::fromLatin1(tokens[1]);
        if (args >= 2) {
            m_remotePort = portFrom(tokens[2]);
            if (!m_remotePort)
                return bad(QStringLiteral("the port is not a number from 1 to 65535"));
        }
        if (args == 3) {
            m_remoteProtocol = protocolFrom(tokens[3]);
            if (!m_remoteProtocol)
                return bad(QStringLiteral("not a client protocol (udp or tcp)"));
        }
        return true;
    }
    if (name == "proto") {
        noteRead(tag);
        const auto protocol = args == 1 ? protocolFrom(tokens[1]) : std::nullopt;
        if (!protocol)
            return bad(QStringLiteral("not a client protocol (udp or tcp)"));
        m_protocol = *protocol;
        m_protocolGiven = true;
        return true;
    }
    if (name == "port" || name == "rport") {
        noteRead(tag);
        const auto port = args == 1 ? portFrom(tokens[1]) : std::nullopt;
        if (!port)
            return bad(QStringLiteral("the port is not a number from 1 to 65535"));
        m_port = *port;
        m_portGiven = true;
        return true;
    }
    if (name == "tls-auth" || name == "tls-crypt" || name == "tls-crypt-v2") {
        noteRead(tag);
        const KeyMode mode = name == "tls-auth"    ? KeyMode::TlsAuth
                             : name == "tls-crypt" ? KeyMode::TlsCrypt
                                                   : KeyMode::TlsCryptV2;
        if (m_keyMode != KeyMode::None && m_keyMode != mode)
            return fail(
                QStringLiteral("the profile has both %1 and %2").arg(keyModeName(m_keyMode), keyModeName(mode)));
        const qsizetype maxArgs = mode == KeyMode::TlsAuth ? 2 : 1;
        if (args < 1 || args > maxArgs || tokens[1].isEmpty())
            return bad(mode == KeyMode::TlsAuth ? QStringLiteral("expected a key file and optionally 0 or 1")
                                                : QStringLiteral("expected a key file"));
        if (args == 2) {
            const auto direction = directionFrom(tokens[2]);
            if (!direction)
                return bad(QStringLiteral("the key direction is neither 0 nor 1"));
            m_keyDirection = *direction;
        }
        m_keyMode = mode;
        if (tokens[1] == kInlineMarker) {
            m_keyFile.clear();
        } else {
            m_keyFile = QString::fromUtf8(tokens[1]);
            m_key.reset();
            m_tlsCryptV2Key.reset();
        }
        return true;
    }
    if (name == "key-direction") {
        noteRead(tag);
        const auto direction = args == 1 ? directionFrom(tokens[1]) : std::nullopt;
        if (!direction)
            return bad(QStringLiteral("the key direction is neither 0 nor 1"));
        m_keyDirection = *direction;
        return true;
    }
    if (name == "auth") {
        noteRead(tag);
        if (args != 1 || !isName(tokens[1]))
            return bad(QStringLiteral("expected one digest name"));
        m_digest = QString::fromLatin1(tokens[1]);
        return true;
    }
    if (name == "ca") {
        noteRead(tag);
        if (args != 1 || tokens[1].isEmpty())
            return bad(QStringLiteral("expected one CA file"));
        if (tokens[1] != kInlineMarker) {
            m_caFile = QString::fromUtf8(tokens[1]);
            m_caPem.clear();
        }
        return true;
    }
    if (name == "verify-x509-name") {
        noteRead(tag);
        if (args < 1 || args > 2 || tokens[1].isEmpty())
            return bad(QStringLiteral("expected a name and optionally subject, name or name-prefix"));
        if (args == 2 && tokens[2] == "name")
            m_verifyX509NameKind = X509NameKind::Name;
        else if (args == 2 && tokens[2] == "name-prefix")
            m_verifyX509NameKind = X509NameKind::NamePrefix;
        else if (args == 2 && tokens[2] != "subject")
            return bad(QStringLiteral("the type is none of subject, name and name-prefix"));
        m_verifyX509Name = QString::fromUtf8(tokens[1]);
        return true;
    }
    if (name == "remote-cert-tls") {
        noteRead(tag);
        if (args != 1 || (tokens[1] != "server" && tokens[1] != "client"))
            return bad(QStringLiteral("expected server or client"));
        m_remoteCertTlsServer = tokens[1] == "server";
        return true;
    }
    if (name == "tls-version-min") {
        noteRead(tag);
        const bool known = args >= 1
                           && (tokens[1] == "1.0" || tokens[1] == "1.1" || tokens[1] == "1.2" || tokens[1] == "1.3");
        if (!known || args > 2 || (args == 2 && tokens[2] != "or-highest"))
            return bad(QStringLiteral("expected 1.0, 1.1, 1.2 or 1.3 and optionally or-highest"));
        m_tlsVersionMin = QString::fromLatin1(tokens[1]);
        return true;
    }
    noteIgnored(tag);
    return true;
}

void OvpnProfile::takeCaFile(const QString &path, const QByteArray &text)
{
    Q_UNUSED(path);
    m_caPem = text;
}

bool OvpnProfile::takeKeyFile(const QString &path, const QByteArray &text)
{
    if (!isValid())
        return false;
    if (!takeKey(text))
        return fail(QStringLiteral("the key file %1: %2").arg(path, m_keyError));
    return true;
}

bool OvpnProfile::takeKey(const QByteArray &text)
{
    m_keyError.clear();
    if (m_keyMode == KeyMode::TlsCryptV2) {
        m_tlsCryptV2Key = OpenVpnTlsCryptV2Key::parse(text, &m_keyError);
        return m_tlsCryptV2Key.has_value();
    }
    m_key = OpenVpnStaticKey::parse(text, &m_keyError);
    return m_key.has_value();
}
