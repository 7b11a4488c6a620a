#include "codec/IkePadding.h"

#include <QList>
#include <QtEndian>
#include <algorithm>

namespace IkePadding {

namespace {

constexpr int kHeaderBytes = 28;
constexpr int kFirstPayloadOffset = 16;
constexpr int kLengthOffset = 24;
constexpr int kNonEspMarkerBytes = 4;

// Walks the payload chain of the IKE message at `base`: every payload's
// offset in `offsets`, its type in `types`. False when a length runs past
// the datagram, is shorter than a payload header, or the chain is longer
// than kMaxPayloads.
bool walk(const QByteArray &d, int base, QList<int> *offsets, QList<quint8> *types)
{
    if (d.size() < base + kHeaderBytes)
        return false;
    quint8 next = quint8(d[base + kFirstPayloadOffset]);
    int pos = base + kHeaderBytes;
    for (int count = 0; next != 0; ++count) {
        if (count >= kMaxPayloads || pos + 4 > d.size())
            return false;
        const int length = qFromBigEndian<quint16>(d.constData() + pos + 2);
        if (length < 4 || pos + length > d.size())
            return false;
        offsets->append(pos);
        types->append(next);
        next = quint8(d[pos]);
        pos += length;
    }
    return true;
}

} // namespace

QByteArray padded(const QByteArray &message, bool nonEspMarker, int ikeBytes)
{
    const int base = nonEspMarker ? kNonEspMarkerBytes : 0;
    QList<int> offsets;
    QList<quint8> types;
    // Room for our two payloads within the longest chain a reader walks.
    if (!walk(message, base, &offsets, &types) || offsets.size() > kMaxPayloads - 2)
        return {};
    QByteArray out = message;
    // The last payload (or the header, without payloads) now points at ours.
    if (offsets.isEmpty())
        out[base + kFirstPayloadOffset] = char(kNotifyPayload);
    else
        out[offsets.last()] = char(kNotifyPayload);
    // Everything after the chain is dropped: the header's length says where
    // the message ends.
    const int chainEnd = offsets.isEmpty()
                             ? base + kHeaderBytes
                             : offsets.last() + qFromBigEndian<quint16>(out.constData() + offsets.last() + 2);
    out.truncate(chainEnd);
    const char notify[] = {char(kVendorIdPayload),
                           0,
                           0,
                           8,
                           0,
                           0,
                           char(kFragmentationSupported >> 8),
                           char(kFragmentationSupported & 0xff)};
    out.append(notify, sizeof notify);
    const int current = out.size() - base;
    const int body = std::max(16, ikeBytes - current - 4);
    QByteArray vendor(4, '\0');
    qToBigEndian<quint16>(quint16(std::min(4 + body, 0xffff)), vendor.data() + 2);
    QByteArray id("vpncheckup packet-size padding");
    id.resize(std::min(body, 0xffff - 4), '\0');
    out += vendor + id;
    qToBigEndian<quint32>(quint32(out.size() - base), out.data() + base + kLengthOffset);
    return out;
}

bool announcesFragmentation(const QByteArray &datagram, bool nonEspMarker)
{
    QList<int> offsets;
    QList<quint8> types;
    if (!walk(datagram, nonEspMarker ? kNonEspMarkerBytes : 0, &offsets, &types))
        return false;
    for (qsizetype i = 0; i < offsets.size(); ++i) {
        // Notify (RFC 7296 3.10): header 4, protocol id 1, SPI size 1, type 2.
        if (types[i] != kNotifyPayload)
            continue;
        const int pos = offsets[i];
        if (qFromBigEndian<quint16>(datagram.constData() + pos + 2) >= 8
            && qFromBigEndian<quint16>(datagram.constData() + pos + 6) == kFragmentationSupported)
            return true;
    }
    return false;
}

} // namespace IkePadding
