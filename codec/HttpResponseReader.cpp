/*
 * Parses the head of an HTTP/1.x answer arriving in pieces, works out how its body is delimited,
 * and then skips or keeps that body. The reader's feed() cuts lines through a capped buffer and
 * passes each to takeLine(), which picks the status-line or header parser by state; a failure is
 * final. bodyLengthOf() needs a complete head, and its result sets up HttpBodyDrain, a second
 * state machine for the body. Nothing here links the two: bytes left over from the reader have to
 * be fed to the drain first, and the drain's own leftover begins whatever follows the body.
 */
#include "codec/HttpResponseReader.h"

#include "codec/TextChecks.h"

namespace proxyhttp {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

using TextChecks::isTokenChar;

// Returns a view into the caller's bytes, so the result must not outlive them.
QByteArrayView trimOws(QByteArrayView v)
{
    while (!v.isEmpty() && (v.front() == ' ' || v.front() == '\t'))
        v = v.sliced(1);
    while (!v.isEmpty() && (v.back() == ' ' || v.back() == '\t'))
        v.chop(1);
    return v;
}

} // namespace

// The states passed here count as finished(), so a later feed() stores its bytes as leftover
// instead of parsing on.
HttpResponseReader::State HttpResponseReader::fail(State state, const QString &why)
{
    m_state = state;
    m_error = why;
    m_line.clear();
    return m_state;
}

// Clears what belongs to one answer. m_interim is deliberately not among it: reset here, the cap
// on interim answers would never be reached.
void HttpResponseReader::startNextAnswer()
{
    m_state = State::StatusLine;
    m_headerBytes = 0;
    m_major = 0;
    m_minor = 0;
    m_status = 0;
    m_reason.clear();
    m_headers.clear();
}

HttpResponseReader::State HttpResponseReader::feed(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        // Tested on each turn, because a line from this same piece may have completed the head;
        // what remains is then body, not another line.
        if (finished()) {
            m_leftover.append(bytes);
            break;
        }
        // One byte of slack is left for the CR of a CR LF that the line's
        // cap does not count; header lines also share the headers' cap.
        const qsizetype lineCap = m_state == State::StatusLine ? kMaxStatusLineBytes : kMaxHeaderLineBytes;
        // In the headers the tighter limit wins: with 65000 header bytes already counted, 536 are
        // left of 65536, although a line alone could take 8193.
        const qsizetype room = m_state == State::Headers ? qMin(lineCap + 1, kMaxHeaderBytes - m_headerBytes)
                                                         : lineCap + 1;
        const CappedLine::Take taken = m_line.take(bytes, room);
        // Tells the two caps apart for the message: past the line's own limit the line is to
        // blame, otherwise the shared header budget ran out.
        if (taken == CappedLine::Take::TooLong && m_line.wanted() > lineCap + 1) {
            return fail(
                State::TooLarge,
                m_state == State::StatusLine
                    ? QStringLiteral("Answer from proxy too large: status line over %1 bytes").arg(kMaxStatusLineBytes)
                    : QStringLiteral("Answer from proxy too large: header line over %1 bytes")
                          .arg(kMaxHeaderLineBytes));
        }
        if (taken == CappedLine::Take::TooLong)
            return fail(State::TooLarge,
                        QStringLiteral("Answer from proxy too large: headers over %1 bytes").arg(kMaxHeaderBytes));
        if (taken == CappedLine::Take::Partial)
            break;
        const QByteArray line = m_line.line();
        // The CR is still part of the line here and the 1 stands for the LF, so "X: 1" with CR LF
        // counts 6. This must run before takeLine(), which may change the state and would make the
        // status line count as a header.
        if (m_state == State::Headers)
            m_headerBytes += line.size() + 1;
        takeLine(line);
        if (failed())
            return m_state;
        // 101 is kept as a final answer, since the connection changes protocol after it and no
        // further HTTP head follows.
        if (m_state == State::Complete && m_status >= 100 && m_status < 200 && m_status != 101) {
            // Parsed where it stands: copying the rest for every interim
            // answer would make a stream of them cost quadratic time.
            if (m_interim == kMaxInterimAnswers)
                return fail(State::TooLarge,
                            QStringLiteral(
                                "Answer from proxy refused: more than %1 interim (1xx) answers before the final one")
                                .arg(kMaxInterimAnswers));
            ++m_interim;
            startNextAnswer();
        }
    }
    return m_state;
}

HttpResponseReader::State HttpResponseReader::takeLine(QByteArrayView line)
{
    // The CR goes before the size check, which completes the one-byte slack in feed(): 8192 bytes
    // plus CR pass, while 8193 bytes without a CR get through the buffer and are refused below.
    if (line.endsWith('\r'))
        line.chop(1);
    const bool statusLine = m_state == State::StatusLine;
    if (line.size() > (statusLine ? kMaxStatusLineBytes : kMaxHeaderLineBytes)) {
        return fail(
            State::TooLarge,
            statusLine
                ? QStringLiteral("Answer from proxy too large: status line over %1 bytes").arg(kMaxStatusLineBytes)
                : QStringLiteral("Answer from proxy too large: header line over %1 bytes").arg(kMaxHeaderLineBytes));
    }
    // Returns before the empty-line test, so a blank line ahead of the status line is malformed
    // and cannot end a head.
    if (statusLine)
        return parseStatusLine(line);
    if (line.contains('\0'))
        return fail(State::BadHeader, QStringLiteral("Malformed answer from proxy: NUL byte in a header line"));
    if (line.contains('\r'))
        return fail(State::BadHeader, QStringLiteral("Malformed answer from proxy: bare CR in a header line"));
    if (line.isEmpty()) {
        m_state = State::Complete;
        return m_state;
    }
    return parseHeaderLine(line);
}

// status-line = HTTP-version SP status-code SP [ reason-phrase ]  (RFC 9112
// section 4). A missing SP after the code is accepted: old proxies send
// "HTTP/1.0 200" alone, and the phrase is optional anyway.
HttpResponseReader::State HttpResponseReader::parseStatusLine(QByteArrayView line)
{
    const QString invalid = QStringLiteral("Invalid status line from proxy");
    const QByteArrayView prefix("HTTP/");
    // The shortest accepted line, "HTTP/1.0 200", has exactly 12 bytes; this check is what makes
    // the fixed indexes 5 to 11 below valid.
    if (!line.startsWith(prefix) || line.size() < 12)
        return fail(State::Malformed, invalid);
    // Named checks over the fixed-width part: "HTTP/" D "." D SP DDD
    if (!isDigit(line[5]) || line[6] != '.' || !isDigit(line[7]))
        return fail(State::Malformed, invalid); // version is not DIGIT "." DIGIT
    if (line[8] != ' ')
        return fail(State::Malformed, invalid); // no SP after the version
    if (!isDigit(line[9]) || !isDigit(line[10]) || !isDigit(line[11]) || line[9] == '0')
        return fail(State::Malformed, invalid); // the code is not three digits 100..999
    if (line.size() > 12 && line[12] != ' ')
        return fail(State::Malformed, invalid); // a fourth digit or junk after the code
    // Index 12 is the space, so a line of 12 or 13 bytes has an empty phrase.
    const QByteArrayView phrase = line.size() > 13 ? line.sliced(13) : QByteArrayView();
    for (char c : phrase) {
        if (TextChecks::isControlButTab(c))
            return fail(State::Malformed, invalid); // control byte in the reason phrase
    }
    // Fields are set after the last check, so a refused line leaves them at their reset values.
    m_major = line[5] - '0';
    m_minor = line[7] - '0';
    m_status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
    m_reason = phrase.toByteArray();
    m_state = State::Headers;
    return m_state;
}

HttpResponseReader::State HttpResponseReader::parseHeaderLine(QByteArrayView line)
{
    // front() needs a non-empty line, which takeLine() ensures. A line of blanks alone lands here
    // too and does not end the head. "X: a" followed by "  b" yields the value "a b".
    if (line.front() == ' ' || line.front() == '\t') {
        // obs-fold (RFC 9112 section 5.2): a user agent replaces it by SP.
        if (m_headers.isEmpty())
            return fail(State::BadHeader,
                        QStringLiteral("Malformed answer from proxy: continuation line without a header"));
        const QByteArrayView more = trimOws(line);
        if (!more.isEmpty()) {
            QByteArray &value = m_headers.last().value;
            if (!value.isEmpty())
                value.append(' ');
            value.append(more);
        }
        return m_state;
    }
    const qsizetype colon = line.indexOf(':');
    // Also covers a colon in first place, meaning an empty name. The state stays Headers, so
    // reading goes on with the next line.
    if (colon <= 0)
        return m_state; // not a field line; nothing a tunnel answer needs
    const QByteArrayView name = line.first(colon);
    for (char c : name) {
        if (!isTokenChar(c))
            return m_state; // "Name :" and other junk names are ignored
    }
    // Splits at the first colon, so colons inside the value survive.
    m_headers.append({name.toByteArray(), trimOws(line.sliced(colon + 1)).toByteArray()});
    return m_state;
}

QList<QByteArray> HttpResponseReader::values(QByteArrayView name) const
{
    QList<QByteArray> out;
    for (const HttpHeader &h : m_headers) {
        if (QByteArrayView(h.name).compare(name, Qt::CaseInsensitive) == 0)
            out.append(h.value);
    }
    return out;
}

bool HttpResponseReader::hasToken(QByteArrayView name, QByteArrayView token) const
{
    for (const QByteArray &value : values(name)) {
        // Compares whole list items, so "alive" does not match "keep-alive".
        for (const QByteArray &item : value.split(',')) {
            if (trimOws(item).compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

HttpResponseReader readResponseHead(QByteArrayView bytes)
{
    HttpResponseReader reader;
    reader.feed(bytes);
    return reader;
}

// The order of the tests is the precedence: a 204 with "Content-Length: 5" has no body, and
// Transfer-Encoding beats Content-Length. The request method is not known here, so a 2xx answer to
// CONNECT must be handled by the caller.
BodyLength bodyLengthOf(const HttpResponseReader &head)
{
    const int status = head.statusCode();
    if ((status >= 100 && status < 200) || status == 204 || status == 304)
        return {BodyFraming::None, 0};
    const QList<QByteArray> te = head.values("Transfer-Encoding");
    if (!te.isEmpty()) {
        // RFC 9112 section 6.3 rule 4: chunked must be the final coding,
        // otherwise the body runs to the close; Content-Length is ignored.
        const QList<QByteArray> codings = te.join(',').split(',');
        // Repeated fields were joined first, so "gzip" and "chunked" in two fields count as one
        // list ending in chunked.
        if (trimOws(codings.last()).compare("chunked", Qt::CaseInsensitive) == 0)
            return {BodyFraming::Chunked, 0};
        return {BodyFraming::UntilClose, 0};
    }
    const QList<QByteArray> cl = head.values("Content-Length");
    if (cl.isEmpty())
        return {BodyFraming::UntilClose, 0};
    // Several equal values ("5, 5" or repeated fields) are one length;
    // differing or non-digit values make the framing unknowable (rule 5).
    qint64 length = -1;
    for (const QByteArray &item : cl.join(',').split(',')) {
        const QByteArrayView digits = trimOws(item);
        // Fifteen digits stay below 10^15, so the sum in v cannot overflow. An empty item, as in
        // "5,", makes the length invalid.
        if (digits.isEmpty() || digits.size() > 15)
            return {BodyFraming::Invalid, 0};
        qint64 v = 0;
        for (char c : digits) {
            if (!isDigit(c))
                return {BodyFraming::Invalid, 0};
            v = v * 10 + (c - '0');
        }
        // A negative length means no value has been seen yet. Numbers are compared rather than
        // text, so "5, 05" is accepted as 5.
        if (length >= 0 && v != length)
            return {BodyFraming::Invalid, 0};
        length = v;
    }
    // Reported as no body so that the drain is done on construction; with Length it would wait for
    // a feed() that may not come.
    if (length == 0)
        return {BodyFraming::None, 0};
    return {BodyFraming::Length, length};
}

HttpBodyDrain::HttpBodyDrain(BodyLength length, bool keep)
    : m_framing(length.framing), m_remaining(length.length), m_keep(keep)
{
    // Settles the cases that need no bytes. An announced length over the cap is refused here,
    // before any of the body is read.
    switch (m_framing) {
    case BodyFraming::None:
        m_state = State::Done;
        break;
    case BodyFraming::Length:
        if (m_remaining > kMaxDrainBytes)
            m_state = State::TooLarge;
        break;
    case BodyFraming::Invalid:
        m_state = State::Malformed;
        break;
    case BodyFraming::Chunked:
    case BodyFraming::UntilClose:
        break;
    }
}

HttpBodyDrain::State HttpBodyDrain::feed(QByteArrayView bytes)
{
    if (m_state != State::Draining) {
        if (m_state == State::Done)
            m_leftover.append(bytes);
        return m_state; // after a refusal the bytes mean nothing
    }
    switch (m_framing) {
    case BodyFraming::Length: {
        // With 3 bytes remaining and 10 arriving, 3 belong to the body and 7 become leftover.
        const qint64 take = qMin<qint64>(m_remaining, bytes.size());
        if (m_keep)
            m_body.append(bytes.first(take));
        m_remaining -= take;
        if (m_remaining == 0) {
            m_state = State::Done;
            m_leftover.append(bytes.sliced(take));
        }
        return m_state;
    }
    case BodyFraming::UntilClose:
        // The total is checked before storing, so a piece that crosses the cap is not kept even in
        // part.
        m_total += bytes.size();
        if (m_total > kMaxDrainBytes)
            m_state = State::TooLarge;
        else if (m_keep)
            m_body.append(bytes);
        return m_state;
    case BodyFraming::Chunked:
        return feedChunked(bytes);
    default:
        return m_state;
    }
}

HttpBodyDrain::State HttpBodyDrain::closed()
{
    // Other framings stay in Draining, which is how a caller can tell that the body was cut short.
    if (m_state == State::Draining && m_framing == BodyFraming::UntilClose)
        m_state = State::Done;
    return m_state;
}

// chunked-body = *chunk last-chunk trailer-section CRLF (RFC 9112 section 7.1)
HttpBodyDrain::State HttpBodyDrain::feedChunked(QByteArrayView bytes)
{
    while (!bytes.isEmpty() && m_state == State::Draining) {
        // Chunk data bypasses the line buffer, so an LF inside it is not a line end and the line
        // cap does not apply. m_remaining is above zero on entry, since a zero size leads to
        // Trailer, so each pass consumes something.
        if (m_chunk == Chunk::Data) {
            const qint64 take = qMin<qint64>(m_remaining, bytes.size());
            if (m_keep)
                m_body.append(bytes.first(take));
            m_remaining -= take;
            bytes = bytes.sliced(take);
            if (m_remaining == 0)
                m_chunk = Chunk::DataEnd;
            continue;
        }
        const CappedLine::Take taken = m_line.take(bytes, kMaxChunkLineBytes);
        if (taken == CappedLine::Take::TooLong) {
            m_state = State::TooLarge;
            break;
        }
        if (taken == CappedLine::Take::Partial)
            break;
        QByteArray line = m_line.line();
        if (line.endsWith('\r'))
            line.chop(1);
        // Framing counts towards the cap too, otherwise endless tiny chunks would cost little. A
        // one-byte chunk adds 6: 3 for its size line, 1 for the data, 2 for the line end after it.
        // The 2 is added even if the peer sent a bare LF.
        m_total += line.size() + 2;
        switch (m_chunk) {
        case Chunk::SizeLine: {
            // chunk-size is 1*HEXDIG; extensions after ';' are ignored.
            const QByteArrayView size = trimOws(
                QByteArrayView(line).first(line.indexOf(';') < 0 ? line.size() : line.indexOf(';')));
            // Eight hex digits reach at most 0xFFFFFFFF, which fits qint64. "1a;x=y" is cut to
            // "1a" and gives 26.
            if (size.isEmpty() || size.size() > 8) {
                m_state = State::Malformed;
                break;
            }
            qint64 v = 0;
            for (char c : size) {
                int d;
                if (isDigit(c))
                    d = c - '0';
                else if (c >= 'a' && c <= 'f')
                    d = c - 'a' + 10;
                else if (c >= 'A' && c <= 'F')
                    d = c - 'A' + 10;
                else {
                    m_state = State::Malformed;
                    break;
                }
                v = v * 16 + d;
            }
            // The break above leaves just the digit loop; without this test a half-read size would
            // be used.
            if (m_state != State::Draining)
                break;
            // The whole chunk is charged at its size line, so an oversized one is refused before
            // its data arrives; the Data branch must not count it again.
            m_total += v;
            if (m_total > kMaxDrainBytes) {
                m_state = State::TooLarge;
                break;
            }
            m_remaining = v;
            m_chunk = v == 0 ? Chunk::Trailer : Chunk::Data;
            break;
        }
        // The line end after the data is read as a line of its own: size 3 with "abc" leaves it
        // empty, with "abcd" it holds "d".
        case Chunk::DataEnd:
            if (!line.isEmpty())
                m_state = State::Malformed; // chunk data longer than its size
            else
                m_chunk = Chunk::SizeLine;
            break;
        case Chunk::Trailer:
            // Trailer fields are dropped, but their bytes are in m_total, so a long trailer
            // section hits the cap as well.
            if (line.isEmpty())
                m_state = State::Done;
            else if (m_total > kMaxDrainBytes)
                m_state = State::TooLarge;
            break;
        // Not reached, because the top of the loop handles Data.
        case Chunk::Data:
            break;
        }
    }
    // The loop stops as soon as the empty trailer line is read; the unread rest belongs to the
    // next answer.
    if (m_state == State::Done)
        m_leftover.append(bytes);
    return m_state;
}

} // namespace proxyhttp
