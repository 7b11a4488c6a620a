#pragma once

#include <QByteArray>

#include "codec/CappedLine.h"
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace proxyhttp {

// Caps on what a proxy may send before its answer is complete. A proxy that
// exceeds one is broken or hostile; the request ends instead of buffering.
inline constexpr qsizetype kMaxStatusLineBytes = 8 * 1024;
inline constexpr qsizetype kMaxHeaderLineBytes = 8 * 1024;
inline constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
// Interim (1xx) answers a proxy may send before its final one.
inline constexpr int kMaxInterimAnswers = 8;

struct HttpHeader
{
    QByteArray name;  // as sent
    QByteArray value; // OWS trimmed, obs-folds joined with one SP
};

// Reads the status line and header section of an HTTP/1.x answer from bytes
// fed in any pieces (RFC 9112 section 2 and 4). Pure: no I/O, no clock.
// LF alone is accepted as a line end (RFC 9112 section 2.2); a CR that is not
// part of CR LF and a NUL byte are refused, since a peer that sends them
// cannot be told apart from one smuggling a second answer.
// Interim answers (1xx other than 101, RFC 9110 section 15.2) are read and
// dropped in place, at most kMaxInterimAnswers of them; the head it keeps is
// the final answer's.
class HttpResponseReader
{
public:
    enum class State {
        StatusLine, // waiting for the status line
        Headers,    // status line read, waiting for the empty line
        Complete,   // head read; leftover() holds what followed it
        Malformed,  // the status line is not HTTP/x.y NNN [phrase]
        BadHeader,  // NUL, bare CR or an obs-fold with nothing to fold into
        TooLarge,   // a cap was exceeded (sizes, interim answers)
    };

    // Feeds more bytes; returns the new state. Once the state is Complete or
    // an error, further bytes are kept as leftover and otherwise ignored.
    State feed(QByteArrayView bytes);

    State state() const { return m_state; }
    bool finished() const { return m_state != State::StatusLine && m_state != State::Headers; }
    bool failed() const { return finished() && m_state != State::Complete; }
    // True once a partial status line or header line is being held.
    bool midLine() const { return !m_line.isEmpty(); }

    int versionMajor() const { return m_major; }
    int versionMinor() const { return m_minor; }
    int statusCode() const { return m_status; }
    QByteArray reasonPhrase() const { return m_reason; }
    const QList<HttpHeader> &headers() const { return m_headers; }
    // Bytes that followed the empty line ending the head.
    QByteArray leftover() const { return m_leftover; }
    // Interim answers read and dropped so far.
    int interimAnswers() const { return m_interim; }
    // One line saying why the answer was refused (empty while none is).
    QString error() const { return m_error; }

    // All values of a header (case-insensitive name), in order of arrival.
    QList<QByteArray> values(QByteArrayView name) const;
    // True when a comma-separated list header holds the token (any case).
    bool hasToken(QByteArrayView name, QByteArrayView token) const;

private:
    State takeLine(QByteArrayView line);
    State parseStatusLine(QByteArrayView line);
    State parseHeaderLine(QByteArrayView line);
    State fail(State state, const QString &why);
    void startNextAnswer();

    State m_state = State::StatusLine;
    CappedLine m_line;
    qsizetype m_headerBytes = 0;
    int m_interim = 0;
    int m_major = 0;
    int m_minor = 0;
    int m_status = 0;
    QByteArray m_reason;
    QList<HttpHeader> m_headers;
    QByteArray m_leftover;
    QString m_error;
};

// Convenience for tests and fuzzing: one reader fed with all bytes at once.
HttpResponseReader readResponseHead(QByteArrayView bytes);

// How the body of a non-2xx answer to CONNECT is delimited (RFC 9112
// section 6.3), decided from its head.
enum class BodyFraming { None, Length, Chunked, UntilClose, Invalid };
struct BodyLength
{
    BodyFraming framing = BodyFraming::None;
    qint64 length = 0; // for Length
};
BodyLength bodyLengthOf(const HttpResponseReader &head);

// Skips a body that is not needed (the 407 page between two authentication
// rounds) so the connection can carry the next request. Pure, fed in pieces.
inline constexpr qint64 kMaxDrainBytes = 1024 * 1024;
inline constexpr qsizetype kMaxChunkLineBytes = 1024;

class HttpBodyDrain
{
public:
    enum class State { Draining, Done, Malformed, TooLarge };

    // `keep`: hold the body's bytes (without the chunk framing) for body();
    // the cap is the same, kMaxDrainBytes.
    explicit HttpBodyDrain(BodyLength length = {}, bool keep = false);
    State feed(QByteArrayView bytes);
    State state() const { return m_state; }
    QByteArray leftover() const { return m_leftover; }
    QByteArray body() const { return m_body; }
    // The connection closed: a body delimited by the close is whole now;
    // one of a length or chunked one still being read ended early.
    State closed();

private:
    enum class Chunk { SizeLine, Data, DataEnd, Trailer };
    State feedChunked(QByteArrayView bytes);

    BodyFraming m_framing;
    State m_state = State::Draining;
    qint64 m_remaining = 0;
    qint64 m_total = 0;
    Chunk m_chunk = Chunk::SizeLine;
    CappedLine m_line;
    QByteArray m_leftover;
    bool m_keep = false;
    QByteArray m_body;
};

} // namespace proxyhttp
