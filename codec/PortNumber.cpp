#include "codec/PortNumber.h"

namespace PortNumber {

std::optional<quint16> parse(QStringView text, quint16 lowest)
{
    if (text.isEmpty())
        return std::nullopt;
    quint32 value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + quint32(c.unicode() - u'0');
        if (value > 65535)
            return std::nullopt; // stops before a long run of digits can overflow
    }
    if (value < lowest)
        return std::nullopt;
    return quint16(value);
}

} // namespace PortNumber
