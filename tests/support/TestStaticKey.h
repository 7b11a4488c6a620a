#pragma once

#include <QByteArray>
#include <QString>

#include "codec/OpenVpnStaticKey.h"

// A known OpenVPN static key for tests: byte i is (i + offset) mod 256, so
// two offsets give two different keys.
inline OpenVpnStaticKey testStaticKey(int offset = 0)
{
    QByteArray text = "-----BEGIN OpenVPN Static key V1-----\n";
    for (int i = 0; i < 256; ++i)
        text += QByteArray::number((i + offset) % 256, 16).rightJustified(2, '0') + (i % 16 == 15 ? "\n" : "");
    text += "-----END OpenVPN Static key V1-----\n";
    QString error;
    return *OpenVpnStaticKey::parse(text, &error);
}
