/*
 * Builds a line across calls: take() appends each piece to the held line, and line() hands it
 * over.
 */
#include "codec/CappedLine.h"

CappedLine::Take CappedLine::take(QByteArrayView &bytes, qsizetype cap)
{
    const qsizetype lf = bytes.indexOf('\n');
    const QByteArrayView piece = lf < 0 ? bytes : bytes.first(lf);
    // With 10 bytes held and a cap of 12, a 3-byte piece gives 13 and is refused.
    m_wanted = m_line.size() + piece.size();
    if (m_wanted > cap)
        return Take::TooLong;
    m_line.append(piece);
    if (lf < 0) {
        bytes = {};
        return Take::Partial;
    }
    bytes = bytes.sliced(lf + 1);
    return Take::Complete;
}

QByteArray CappedLine::line()
{
    QByteArray line;
    line.swap(m_line);
    return line;
}
