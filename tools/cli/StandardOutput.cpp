#include "tools/cli/StandardOutput.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace commandline {

namespace {

QString g_error;

} // namespace

bool writeOut(const QByteArray &bytes)
{
    if (!g_error.isEmpty())
        return false;
    errno = 0;
    const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    if (written == size_t(bytes.size()) && std::fflush(stdout) == 0 && !std::ferror(stdout))
        return true;
    const int error = errno;
    g_error = error != 0 ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("write error");
    return false;
}

QString standardOutputError()
{
    return g_error;
}

} // namespace commandline
