#include "codec/OpenVpnTlsCryptV2Key.h"

#include "codec/SecretWipe.h"

#include <QScopeGuard>
#include <QtEndian>

namespace {

constexpr char kHead[] = "-----BEGIN OpenVPN tls-crypt-v2 client key-----";
constexpr char kFoot[] = "-----END OpenVPN tls-crypt-v2 client key-----";

} // namespace

std::optional<OpenVpnTlsCryptV2Key> OpenVpnTlsCryptV2Key::parse(const QByteArray &text, QString *error)
{
    // Checks in order, each with its reason:
    // 1. the size is within the cap;
    // 2. the header line, later the footer line;
    // 3. strict base64 between them;
    // 4. Kc and a wrapped key within its bounds;
    // 5. the wrapped key's own length field says its length.
    const auto fail = [error](const QString &reason) {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (text.size() > kMaxTextBytes)
        return fail(QStringLiteral("the tls-crypt-v2 key is larger than %1 bytes").arg(kMaxTextBytes));
    const qsizetype head = text.indexOf(kHead);
    const qsizetype foot = text.indexOf(kFoot);
    if (head < 0)
        return fail(QStringLiteral("no \"%1\" line: not a tls-crypt-v2 client key").arg(QLatin1String(kHead)));
    if (foot < head)
        return fail(QStringLiteral("the tls-crypt-v2 key has no END line"));
    if (!text.mid(foot + qsizetype(sizeof kFoot) - 1).trimmed().isEmpty())
        return fail(QStringLiteral("text after the tls-crypt-v2 key's END line"));
    QByteArray base64 = text.mid(head + qsizetype(sizeof kHead) - 1, foot - head - qsizetype(sizeof kHead) + 1);
    base64.replace('\n', QByteArray()).replace('\r', QByteArray()).replace(' ', QByteArray());
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    SecretWipe::wipe(base64);
    const auto wipe = qScopeGuard([&decoded] { SecretWipe::wipe(decoded.decoded); });
    if (!decoded)
        return fail(QStringLiteral("the tls-crypt-v2 key is not valid base64"));
    const QByteArray &bytes = decoded.decoded;
    const qsizetype wrapped = bytes.size() - OpenVpnStaticKey::kKeyBytes;
    if (wrapped < kMinWrappedBytes || wrapped > kMaxWrappedBytes)
        return fail(QStringLiteral("the tls-crypt-v2 key holds %1 bytes, not a client key and its wrapped copy")
                        .arg(bytes.size()));
    if (qFromBigEndian<quint16>(bytes.constData() + bytes.size() - 2) != wrapped)
        return fail(QStringLiteral("the wrapped client key's length field does not match its length"));
    const auto key = OpenVpnStaticKey::fromBytes(QByteArrayView(bytes).first(OpenVpnStaticKey::kKeyBytes));
    return OpenVpnTlsCryptV2Key(*key, bytes.sliced(OpenVpnStaticKey::kKeyBytes));
}
