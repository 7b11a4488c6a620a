#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QList>

// True when `needle` stands anywhere in this process's heap. The needle
// itself lives on the stack, so it cannot find itself. What a secret's
// overwrite is checked by: the bytes in the heap, not a fresh buffer of
// zeros beside them.
inline bool heapHolds(const char *needle, size_t size)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (!line.endsWith("[heap]"))
            continue;
        const QList<QByteArray> range = line.left(line.indexOf(' ')).split('-');
        const auto begin = reinterpret_cast<const char *>(range.value(0).toULongLong(nullptr, 16));
        const auto end = reinterpret_cast<const char *>(range.value(1).toULongLong(nullptr, 16));
        if (begin && end > begin
            && QByteArrayView(begin, end - begin).indexOf(QByteArrayView(needle, qsizetype(size))) >= 0)
            return true;
    }
    return false;
}
