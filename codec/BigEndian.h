#pragma once

#include <QByteArray>
#include <QtEndian>

#include <type_traits>

// Network byte order for the VPN handshakes' fixed-width fields: OpenVPN's
// session ids and packet ids, IKE's SPIs, lengths and transform ids.
namespace BigEndian {

template <typename T>
requires std::is_unsigned_v<T>
void append(QByteArray &out, T value)
{
    char bytes[sizeof(T)];
    qToBigEndian<T>(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

} // namespace BigEndian
