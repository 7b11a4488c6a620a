#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace checkserver {

// Splits a byte stream into lines (ending in LF; a CR before it is part of
// the line) and counts the complete lines that contain "PING?". A line
// longer than kMaxLineLength bytes, line end included, is dropped whole: its
// bytes are skipped up to the next LF, so the buffer never holds more than
// kMaxLineLength bytes. The same limit as the client's line mode.
class EchoLineScanner
{
public:
    static constexpr int kMaxLineLength = 400;

    // Feeds the next bytes; returns how many lines they completed that ask
    // for an answer.
    int feed(QByteArrayView bytes);

    // Bytes of the unfinished line held now.
    int pendingBytes() const { return int(m_line.size()); }

    // One datagram is a stream of its own: lines never continue into the
    // next one, and bytes after the last LF are no line.
    static int countInDatagram(QByteArrayView datagram);

private:
    QByteArray m_line;
    bool m_discarding = false;
};

} // namespace checkserver
