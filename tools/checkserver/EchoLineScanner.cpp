/*
 * Counts newline-terminated lines containing the request word in bytes that may arrive split
 * anywhere, keeping an unfinished line between calls.
 */
#include "tools/checkserver/EchoLineScanner.h"

namespace checkserver {

namespace {
constexpr QByteArrayView kRequestWord("PING?");
}

int EchoLineScanner::feed(QByteArrayView bytes)
{
    int requests = 0;
    while (!bytes.isEmpty()) {
        const qsizetype lf = bytes.indexOf('\n');
        const QByteArrayView piece = lf < 0 ? bytes : bytes.first(lf + 1);
        bytes = bytes.sliced(piece.size());

        if (m_discarding) {
            // The rest of an over-long line: nothing of it is kept.
            if (lf >= 0)
                m_discarding = false;
            continue;
        }
        // Checked before appending and counting the LF, so m_line never outgrows kMaxLineLength.
        if (m_line.size() + piece.size() > kMaxLineLength) {
            m_line.clear();
            // Without an LF the tail is still to come; unskipped, it would pass for a line of its
            // own.
            m_discarding = lf < 0;
            continue;
        }
        m_line.append(piece);
        if (lf >= 0) {
            // Counts lines, not words: "PING?PING?\n" adds 1.
            if (m_line.contains(kRequestWord))
                ++requests;
            m_line.clear();
        }
    }
    return requests;
}

int EchoLineScanner::countInDatagram(QByteArrayView datagram)
{
    // A fresh scanner, so an unterminated last line is not counted and cannot join the next
    // datagram.
    EchoLineScanner scanner;
    return scanner.feed(datagram);
}

} // namespace checkserver
