#include "codec/SizedEcho.h"

#include <QtEndian>
#include <algorithm>

namespace SizedEcho {

namespace {

constexpr int kVersionOffset = 4;
constexpr int kKindOffset = 5;
constexpr int kFlagsOffset = 6;
constexpr int kHeaderLengthOffset = 7;
constexpr int kTokenOffset = 8;
constexpr int kSizeOffset = 12;
static_assert(kSizeOffset + 4 == kHeaderSize, "the size ends the header");

QByteArray build(Kind kind, quint8 flags, quint32 token, quint32 size, int length)
{
    QByteArray bytes(length, '\0');
    std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
    bytes[kVersionOffset] = char(kVersion);
    bytes[kKindOffset] = char(kind);
    bytes[kFlagsOffset] = char(flags);
    bytes[kHeaderLengthOffset] = char(kHeaderSize);
    qToBigEndian<quint32>(token, bytes.data() + kTokenOffset);
    qToBigEndian<quint32>(size, bytes.data() + kSizeOffset);
    return bytes;
}

} // namespace

QByteArray buildRequest(quint32 token, int size, bool wantEcho, bool dontFragment, int echoSize)
{
    const int length = std::clamp(size, kHeaderSize, kMaxDatagram);
    const int echo = echoSize == 0 ? length : std::clamp(echoSize, kHeaderSize, length);
    const quint8 flags = quint8((wantEcho ? kFlagEcho : 0) | (dontFragment ? kFlagDontFragment : 0));
    QByteArray request = build(Kind::Request, flags, token, quint32(echo), length);
    // Padding that no middlebox compresses or takes for a header of its own.
    for (int i = kHeaderSize; i < length; ++i)
        request[i] = char('a' + i % 26);
    return request;
}

QByteArray buildAcknowledgement(quint32 token, quint32 receivedSize)
{
    return build(Kind::Acknowledgement, 0, token, receivedSize, kHeaderSize);
}

QByteArray buildEcho(quint32 token, int size)
{
    const int length = std::clamp(size, kHeaderSize, kMaxDatagram);
    return build(Kind::Echo, 0, token, quint32(length), length);
}

bool hasMagic(QByteArrayView datagram)
{
    return datagram.size() >= kMagic.size() && datagram.first(kMagic.size()) == kMagic;
}

std::optional<Message> parse(QByteArrayView datagram)
{
    if (datagram.size() < kHeaderSize) // too short for the version 1 header
        return std::nullopt;
    if (!hasMagic(datagram)) // not ours
        return std::nullopt;
    if (quint8(datagram[kVersionOffset]) == 0) // no such version
        return std::nullopt;
    const quint8 kind = quint8(datagram[kKindOffset]);
    if (kind < quint8(Kind::Request) || kind > quint8(Kind::Echo)) // unknown kind
        return std::nullopt;
    const int headerLength = quint8(datagram[kHeaderLengthOffset]);
    if (headerLength < kHeaderSize || headerLength > datagram.size()) // header cut short
        return std::nullopt;
    Message message;
    message.kind = Kind(kind);
    message.flags = quint8(datagram[kFlagsOffset]);
    message.token = qFromBigEndian<quint32>(datagram.data() + kTokenOffset);
    message.size = qFromBigEndian<quint32>(datagram.data() + kSizeOffset);
    return message;
}

Reply replyTo(QByteArrayView datagram)
{
    Reply reply;
    const std::optional<Message> message = parse(datagram);
    if (!message || message->kind != Kind::Request || datagram.size() > kMaxDatagram)
        return reply;
    reply.isRequest = true;
    reply.token = message->token;
    reply.receivedSize = quint32(datagram.size());
    reply.dontFragment = (message->flags & kFlagDontFragment) != 0;
    // Never more than arrived, never less than a header.
    if ((message->flags & kFlagEcho) && message->size >= quint32(kHeaderSize)
        && message->size <= quint32(datagram.size()))
        reply.echoSize = int(message->size);
    // Both answers together within the request's length: the
    // acknowledgement gives way to an echo that fills the request alone.
    reply.acknowledge = reply.echoSize + kHeaderSize <= datagram.size();
    return reply;
}

} // namespace SizedEcho
