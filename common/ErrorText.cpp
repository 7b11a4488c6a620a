#include "common/ErrorText.h"

#include <exception>

namespace ErrorText {

QString ofCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace ErrorText
