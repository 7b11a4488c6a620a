#include "codec/SecretWipe.h"

#include <cstring>

namespace SecretWipe {

void wipeBytes(void *data, size_t size)
{
    if (!data || size == 0)
        return;
#if defined(_WIN32)
    volatile unsigned char *p = static_cast<volatile unsigned char *>(data);
    while (size--)
        *p++ = 0;
#else
    ::explicit_bzero(data, size);
#endif
}

void wipe(QString &secret)
{
    if (secret.isDetached() && !secret.isEmpty())
        wipeBytes(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

void wipe(QByteArray &secret)
{
    if (secret.isDetached() && !secret.isEmpty())
        wipeBytes(secret.data(), size_t(secret.size()));
    secret.clear();
}

} // namespace SecretWipe
