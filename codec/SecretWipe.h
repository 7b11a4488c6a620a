#pragma once

#include <QByteArray>
#include <QString>

// Overwrites a secret's bytes before the buffer is given back, so a password
// or an Authorization value does not linger in freed memory (core files,
// /proc/PID/mem, a later over-read). Only a buffer the object owns alone is
// overwritten: writing through a shared one would first copy it (implicit
// sharing) and leave the shared buffer as it was; other holders keep theirs.
// The object is empty afterwards.
namespace SecretWipe {

void wipe(QString &secret);
void wipe(QByteArray &secret);
// Overwrites `size` bytes at `data` in a way the compiler cannot drop.
void wipeBytes(void *data, size_t size);

} // namespace SecretWipe
