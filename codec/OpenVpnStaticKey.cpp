#include "codec/OpenVpnStaticKey.h"

#include "codec/SecretWipe.h"

#include <algorithm>

namespace {

constexpr char kHead[] = "-----BEGIN OpenVPN Static key V1-----";
constexpr char kFoot[] = "-----END OpenVPN Static key V1-----";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

} // namespace

OpenVpnStaticKey::~OpenVpnStaticKey()
{
    SecretWipe::wipeBytes(m_bytes.data(), m_bytes.size());
}

std::optional<OpenVpnStaticKey> OpenVpnStaticKey::parse(const QByteArray &text, QString *error)
{
    // Checks in order, each with its reason:
    // 1. the size is within the cap (before anything is scanned);
    // 2. a line is exactly the header (comment lines may come before it);
    // 3. between header and footer only hex digits and white space;
    // 4. exactly 512 hex digits;
    // 5. a line is exactly the footer; only white space after it.
    if (text.size() > kMaxTextBytes) {
        fail(error, QStringLiteral("the key is larger than %1 bytes").arg(kMaxTextBytes));
        return std::nullopt;
    }
    OpenVpnStaticKey key;
    enum { BeforeHead, InData, AfterFoot } state = BeforeHead;
    int digits = 0;
    int pending = 0;
    int lineNumber = 0;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = text.indexOf('\n', pos);
        if (end < 0)
            end = text.size();
        QByteArrayView line(text.constData() + pos, end - pos);
        pos = end + 1;
        ++lineNumber;
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArrayView trimmed = line.trimmed();
        if (state == BeforeHead) {
            if (trimmed == QByteArrayView(kHead))
                state = InData;
            continue;
        }
        if (state == AfterFoot) {
            if (!trimmed.isEmpty()) {
                fail(error, QStringLiteral("text after the key's END line (line %1)").arg(lineNumber));
                return std::nullopt;
            }
            continue;
        }
        if (trimmed.startsWith('-')) {
            if (trimmed != QByteArrayView(kFoot)) {
                fail(error, QStringLiteral("line %1 is not the key's END line").arg(lineNumber));
                return std::nullopt;
            }
            if (digits != 2 * kKeyBytes) {
                fail(error, QStringLiteral("the key is too short: %1 of %2 bytes").arg(digits / 2).arg(kKeyBytes));
                return std::nullopt;
            }
            state = AfterFoot;
            continue;
        }
        for (const char c : trimmed) {
            if (c == ' ' || c == '\t')
                continue;
            const int v = hexValue(c);
            if (v < 0) {
                fail(error,
                     QStringLiteral("line %1 of the key holds a character that is not a hex digit").arg(lineNumber));
                return std::nullopt;
            }
            if (digits == 2 * kKeyBytes) {
                fail(error, QStringLiteral("the key is longer than %1 bytes").arg(kKeyBytes));
                return std::nullopt;
            }
            pending = pending * 16 + v;
            if (++digits % 2 == 0) {
                key.m_bytes[size_t(digits / 2 - 1)] = static_cast<unsigned char>(pending);
                pending = 0;
            }
        }
    }
    if (state == BeforeHead) {
        fail(error, QStringLiteral("no \"%1\" line: not an OpenVPN static key").arg(QLatin1String(kHead)));
        return std::nullopt;
    }
    if (state == InData) {
        fail(error, QStringLiteral("the key has no END line"));
        return std::nullopt;
    }
    return key;
}

std::optional<OpenVpnStaticKey> OpenVpnStaticKey::fromBytes(QByteArrayView bytes)
{
    if (bytes.size() != kKeyBytes)
        return std::nullopt;
    OpenVpnStaticKey key;
    std::copy(bytes.begin(), bytes.end(), key.m_bytes.begin());
    return key;
}

const unsigned char *OpenVpnStaticKey::cipherKey(int slot) const
{
    Q_ASSERT(slot == 0 || slot == 1);
    return m_bytes.data() + slot * kSlotBytes;
}

const unsigned char *OpenVpnStaticKey::hmacKey(int slot) const
{
    Q_ASSERT(slot == 0 || slot == 1);
    return m_bytes.data() + slot * kSlotBytes + kHalfBytes;
}

int OpenVpnStaticKey::sendSlot(Direction direction)
{
    return direction == Direction::Inverse ? 1 : 0;
}

int OpenVpnStaticKey::receiveSlot(Direction direction)
{
    return direction == Direction::Normal ? 1 : 0;
}
