#include "codec/UrlText.h"

#include <QRegularExpression>

namespace UrlText {

QString withoutUserInfo(const QString &text)
{
    // A scheme (RFC 3986 section 3.1), "://", then the authority up to its
    // last "@": the password itself may hold an "@".
    static const QRegularExpression userInfo(QStringLiteral(R"(([A-Za-z][A-Za-z0-9+.\-]*://)[^/?#\s]*@)"));
    QString out = text;
    out.replace(userInfo, QStringLiteral("\\1"));
    return out;
}

} // namespace UrlText
