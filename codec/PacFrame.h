#pragma once

#include <QByteArray>
#include <QString>

// The pipes between the checkup and its proxy auto-config helper carry
// records, each a tag byte, a length and that many bytes:
//
//   0       1                        5
//   +-------+------------------------+--------------------+
//   |  tag  | length (32 bits, big   | payload (length    |
//   |       | endian)                | bytes)             |
//   +-------+------------------------+--------------------+
//
// From the helper first: 'R' once its engine is up and its memory capped.
// To the helper: the script ('S'), then one query per evaluation ('Q': the
// URL, LF, the host). From the helper: 'L' once the script's top level ran,
// then 'A' (FindProxyForURL's answer) or 'E' (why there is none) for each
// query. Each tag has its own cap, checked on the header before its payload
// is waited for. Pure: no I/O.
namespace PacFrame {

enum class Tag : char {
    Script = 'S',
    Query = 'Q',
    Ready = 'R',
    Loaded = 'L',
    Answer = 'A',
    Failed = 'E',
};

inline constexpr qsizetype kHeaderBytes = 5;
// The largest script either side handles.
inline constexpr qsizetype kMaxScriptBytes = 1024 * 1024;
// A query: a URL of the form https://HOST:PORT/ and the host, where a host
// name is at most 253 characters.
inline constexpr qsizetype kMaxQueryBytes = 1024;
// An answer or a reason: the PAC answer reader's limit with room to tell a
// longer one, and a reason text.
inline constexpr qsizetype kMaxReplyBytes = 8 * 1024;

// How the helper ends, for the caller to read; any other status, or a
// signal, is a crash.
inline constexpr int kExitDone = 0;
inline constexpr int kExitOutOfMemory = 3; // an allocation found no room under its cap
inline constexpr int kExitBadInput = 4;    // a record it cannot read, or one out of turn
inline constexpr int kExitOutOfCpu = 5;    // its processor-time cap
inline constexpr int kExitTimedOut = 6;    // the script ran into its own time bound
// How much more address space the script may take than the helper holds
// once its engine is up.
inline constexpr qint64 kMaxGrowthBytes = 256LL * 1024 * 1024;

// The cap of a tag's payload; -1 for a byte that is no tag.
qsizetype capOf(char tag);

// One record; the payload must be within its tag's cap.
QByteArray encode(Tag tag, const QByteArray &payload);

// A query's payload and its reading. False: not URL LF host, or a field
// holds a control character.
QByteArray query(const QString &url, const QString &host);
bool readQuery(const QByteArray &payload, QString *url, QString *host);

// Gathers records from bytes that arrive in pieces.
class Reader
{
public:
    enum class Status {
        NeedMore, // no whole record yet
        Ready,    // next() has one
        Malformed // an unknown tag or a length past its cap: stop reading
    };

    // Takes these bytes as they came from the pipe.
    void feed(const QByteArray &bytes);
    // Whether a whole record is at the front. A header is judged as soon as
    // its five bytes are in, so a length past its tag's cap is refused before
    // its payload is waited for.
    Status status();
    // The record at the front, when status() said Ready; take() removes it.
    Tag tag() const { return m_tag; }
    QByteArray take();
    QString error() const { return m_error; }

private:
    QByteArray m_buffer;
    Tag m_tag = Tag::Script;
    qsizetype m_length = -1; // of the record at the front, once its header is read
    QString m_error;
};

} // namespace PacFrame
