#pragma once

#include <QByteArray>
#include <QByteArrayView>

// One LF-ended line gathered from bytes that arrive in pieces, never held
// beyond a cap: a peer that never sends LF costs at most one line of memory.
// The readers of the proxy's answer (status and header lines, chunk-size
// lines) share it; the check server keeps its own, as an independent peer.
class CappedLine
{
public:
    enum class Take {
        Partial,  // every byte was held; the line goes on in the next piece
        Complete, // line() is ready; `bytes` starts after its LF
        TooLong   // the line would pass the cap; nothing was taken
    };

    // Takes bytes from the front of `bytes` up to and including the next LF.
    // The cap is checked before anything is kept.
    Take take(QByteArrayView &bytes, qsizetype cap);
    // The completed line without its LF; the next one starts empty.
    QByteArray line();
    // The length the line would have had when take() said TooLong.
    qsizetype wanted() const { return m_wanted; }
    bool isEmpty() const { return m_line.isEmpty(); }
    void clear() { m_line.clear(); }

private:
    QByteArray m_line;
    qsizetype m_wanted = 0;
};
