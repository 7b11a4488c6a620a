#pragma once

#include "codec/OpenVpnHardReset.h"

#include <cstdint>

namespace fuzzing {

// The OpenVPN targets' first input byte: bit 0 picks TCP, bits 1-2 the wrap
// (none, tls-auth, tls-crypt, and 3 as none). A wrapped packet is read with
// `key` in the client's direction.
inline OpenVpnHardReset steeredReset(uint8_t steering, const OpenVpnStaticKey &key)
{
    using Reset = OpenVpnHardReset;
    const Reset::Transport transport = steering & 1 ? Reset::Transport::Tcp : Reset::Transport::Udp;
    const int wrapBits = (steering >> 1) & 3;
    if (wrapBits == 1 || wrapBits == 2)
        return Reset(transport, wrapBits == 1 ? Reset::Wrap::TlsAuth : Reset::Wrap::TlsCrypt, key,
                     OpenVpnStaticKey::Direction::Inverse);
    return Reset(transport);
}

} // namespace fuzzing
