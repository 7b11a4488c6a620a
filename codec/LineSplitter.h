#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>

namespace netio {

// Cuts a byte stream into lines that end in a delimiter (CR LF for the echo
// probes). Pure bookkeeping over bytes: no I/O, no events, so it can be fed
// any input (fuzzing included).
//
// - feed() appends arriving bytes; every complete line (delimiter included)
//   becomes ready, in order; bytes after the last delimiter are held.
// - take(limit) hands over at most `limit` bytes of the first ready line; the
//   rest of a longer line stays first in line and is still complete.
// - The holding area is bounded: when the held bytes (a line without its
//   delimiter yet) grow beyond the hold limit, they are dropped and so is
//   everything up to and including the next delimiter. Handing over the head
//   and tail of an overlong line as if they were one line would show a peer a
//   line it never sent; a probe compares whole lines, so it gets none.
//   A hold limit of 0 or less means kHoldCap.
// - An empty delimiter makes every fed chunk one ready line.
class LineSplitter
{
public:
    static constexpr qsizetype kHoldCap = 64 * 1024;

    explicit LineSplitter(QByteArray lineEnd = QByteArrayLiteral("\r\n"), qsizetype holdLimit = 400);

    void setLineEnd(const QByteArray &lineEnd);
    void setHoldLimit(qsizetype holdLimit);

    void feed(QByteArrayView bytes);
    bool hasLine() const { return !m_ready.empty(); }
    QByteArray take(qsizetype limit);
    void clear();

    // Bytes waiting in ready lines and in the holding area.
    qsizetype pendingBytes() const { return m_readyBytes + m_held.size(); }
    qsizetype heldBytes() const { return m_discarding ? 0 : m_held.size(); }
    qsizetype droppedBytes() const { return m_dropped; }

private:
    void dropHeld();

    QByteArray m_lineEnd;
    qsizetype m_holdLimit;
    std::deque<QByteArray> m_ready;
    qsizetype m_readyBytes = 0;
    // Bytes after the last delimiter; while discarding only the last few,
    // which may be the start of a delimiter split across arrivals.
    QByteArray m_held;
    bool m_discarding = false;
    qsizetype m_dropped = 0;
};

} // namespace netio
