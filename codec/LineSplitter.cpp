/*
 * Turns arriving chunks into delimited lines and hands them out in pieces of limited size. feed()
 * joins each chunk to the held tail, moves finished lines to the ready queue and then checks the
 * tail against the limit. After an overrun a flag makes feed() throw away bytes through the next
 * delimiter, and take() only sees the queue.
 */
#include "codec/LineSplitter.h"

#include <algorithm>

namespace netio {

LineSplitter::LineSplitter(QByteArray lineEnd, qsizetype holdLimit)
    : m_lineEnd(std::move(lineEnd)), m_holdLimit(holdLimit)
{}

void LineSplitter::setLineEnd(const QByteArray &lineEnd)
{
    m_lineEnd = lineEnd;
}

void LineSplitter::setHoldLimit(qsizetype holdLimit)
{
    m_holdLimit = holdLimit;
}

void LineSplitter::clear()
{
    m_ready.clear();
    m_readyBytes = 0;
    m_held.clear();
    m_discarding = false;
}

void LineSplitter::dropHeld()
{
    // Keep the bytes that may begin a delimiter completed by the next chunk.
    const qsizetype keep = std::min<qsizetype>(m_held.size(), m_lineEnd.size() - 1);
    // With CR LF, one byte is kept: 401 held bytes add 400 to the count, and a final CR can still
    // pair with an LF in the next chunk.
    m_dropped += m_held.size() - keep;
    m_held = m_held.right(keep);
    m_discarding = true;
}

void LineSplitter::feed(QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (m_lineEnd.isEmpty()) {
        m_ready.emplace_back(bytes.data(), bytes.size());
        m_readyBytes += bytes.size();
        return;
    }
    // A delimiter may straddle the previous chunk: search from just before it.
    qsizetype from = std::max<qsizetype>(0, m_held.size() - (m_lineEnd.size() - 1));
    m_held.append(bytes.data(), bytes.size());
    for (;;) {
        const qsizetype at = m_held.indexOf(m_lineEnd, from);
        if (at < 0)
            break;
        const qsizetype end = at + m_lineEnd.size();
        if (m_discarding) {
            m_dropped += end;
            m_discarding = false;
        } else {
            m_ready.push_back(m_held.left(end));
            m_readyBytes += end;
        }
        m_held.remove(0, end);
        from = 0;
    }
    // Checked only after complete lines are cut out, so a 500-byte line arriving whole passes a
    // limit of 400.
    const qsizetype limit = m_holdLimit > 0 ? std::min(m_holdLimit, kHoldCap) : kHoldCap;
    if (m_discarding || m_held.size() > limit)
        dropHeld();
}

QByteArray LineSplitter::take(qsizetype limit)
{
    if (m_ready.empty() || limit <= 0)
        return QByteArray();
    QByteArray &first = m_ready.front();
    if (first.size() <= limit) {
        QByteArray line = std::move(first);
        m_ready.pop_front();
        m_readyBytes -= line.size();
        return line;
    }
    QByteArray piece = first.left(limit);
    first.remove(0, limit);
    m_readyBytes -= limit;
    return piece;
}

} // namespace netio
