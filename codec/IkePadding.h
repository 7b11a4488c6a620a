#pragma once

#include <QByteArray>
#include <QtGlobal>

// A large IKE_SA_INIT for the packet-size probe of a gateway, and what its
// answer says about IKE fragmentation. Pure functions over bytes.
//
// The request as IkeSaInit builds it gets two payloads at its end (RFC 7296
// 3.2: next payload 1, critical bit 1, length 2):
//   N(IKEV2_FRAGMENTATION_SUPPORTED)  RFC 7383 2.3: type 16430, no data; a
//                                     responder announces the same only
//                                     when the initiator did
//   V(padding)                        a Vendor ID payload (type 43), which a
//                                     responder that does not know the id
//                                     ignores (RFC 7296 3.12)
// and the header's length is set to the new total.
namespace IkePadding {

inline constexpr quint16 kFragmentationSupported = 16430;
inline constexpr quint8 kNotifyPayload = 41;
inline constexpr quint8 kVendorIdPayload = 43;
// The IKE header (28 bytes), the notify (8) and a Vendor ID header (4).
inline constexpr int kSmallestPadded = 28 + 8 + 4 + 16;
inline constexpr int kMaxPayloads = 64;

// `message` (after the non-ESP marker when `nonEspMarker`) with the notify
// and a Vendor ID that make the IKE message `ikeBytes` long (at least its
// own length plus 28). Empty when `message` is not a well-formed chain of
// payloads.
QByteArray padded(const QByteArray &message, bool nonEspMarker, int ikeBytes);

// Whether an answer carries N(IKEV2_FRAGMENTATION_SUPPORTED). False for
// anything that is not a well-formed chain of payloads.
bool announcesFragmentation(const QByteArray &datagram, bool nonEspMarker);

} // namespace IkePadding
