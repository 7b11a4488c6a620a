// The pure readers of a proxy's answer: status line and header section with
// their caps, and the body drain between two authentication rounds.
#include "codec/HttpResponseReader.h"

#include <QTest>

using proxyhttp::BodyFraming;
using proxyhttp::HttpBodyDrain;
using proxyhttp::HttpResponseReader;
using State = HttpResponseReader::State;

// Makes the enums known to Qt's meta-type system, through which addColumn and QFETCH store and
// check column types.
Q_DECLARE_METATYPE(HttpResponseReader::State)
Q_DECLARE_METATYPE(HttpBodyDrain::State)
Q_DECLARE_METATYPE(proxyhttp::BodyFraming)

class TestHttpResponseReader : public QObject
{
    Q_OBJECT

private slots:
    void head_data();
    void head();
    // Borrows the table of head(), so a row added there is also tested with the input cut into
    // single bytes.
    void headByteByByte_data() { head_data(); }
    void headByteByByte();
    void headerValues();
    void interimAnswersDropped();
    void bodyFraming_data();
    void bodyFraming();
    void drain_data();
    void drain();
};

// Status 0 means that no status line was accepted. Once one has been accepted, a later failure in
// the headers keeps its code and phrase.
void TestHttpResponseReader::head_data()
{
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("phrase");

    const QByteArray big16k(16 * 1024, 'a');
    // "HTTP/1.1 200 " takes 13 bytes, so the line comes to 8192 bytes without its line end.
    const QByteArray phrase8k(8 * 1024 - 13, 'p'); // status line of exactly 8 KiB
    // Each filler line is 714 or 715 bytes and 100 of them make 71490, over the 65536 allowed. No
    // single line is long, so only the total can trip the cap.
    QByteArray manyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 100; ++i)
        manyHeaders += "X-Filler-" + QByteArray::number(i) + ": " + QByteArray(700, 'f') + "\r\n";
    manyHeaders += "\r\n";

    QTest::addRow("tunnel established") << QByteArray("HTTP/1.0 200 Connection established\r\n\r\n") << State::Complete
                                        << 200 << QByteArray("Connection established");
    // A line may end in LF alone, and the next row mixes both kinds within one answer.
    QTest::addRow("LF-only line ends") << QByteArray(
        "HTTP/1.1 407 Proxy Authentication Required\nProxy-Authenticate: Basic realm=\"x\"\n\n")
                                       << State::Complete << 407 << QByteArray("Proxy Authentication Required");
    QTest::addRow("mixed line ends") << QByteArray("HTTP/1.1 403 Forbidden\nVia: a\r\n\n") << State::Complete << 403
                                     << QByteArray("Forbidden");
    // Both forms give an empty phrase: with the blank after the code missing and, below, with the
    // blank present.
    QTest::addRow("no phrase, no SP") << QByteArray("HTTP/1.1 200\r\n\r\n") << State::Complete << 200 << QByteArray();
    QTest::addRow("empty phrase after SP")
        << QByteArray("HTTP/1.1 200 \r\n\r\n") << State::Complete << 200 << QByteArray();
    // Bytes above 0x7f are passed on unchanged, without any decoding.
    QTest::addRow("phrase with tab and obs-text") << QByteArray("HTTP/1.1 302 Moved\there \xe9t\xe9\r\n\r\n")
                                                  << State::Complete << 302 << QByteArray("Moved\there \xe9t\xe9");
    // The cap includes its limit: 8192 bytes are still accepted.
    QTest::addRow("status line exactly 8 KiB") << "HTTP/1.1 200 " + phrase8k + "\r\n\r\n"
                                               << State::Complete << 200 << phrase8k;

    // Must not be read as code 200 followed by a stray zero.
    QTest::addRow("four-digit code") << QByteArray("HTTP/1.1 2000 X\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("two-digit code") << QByteArray("HTTP/1.1 20 X\r\n\r\n") << State::Malformed << 0 << QByteArray();
    // Three digits, but the first one has to be at least 1.
    QTest::addRow("code 099") << QByteArray("HTTP/1.1 099 X\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("letters in code") << QByteArray("HTTP/1.1 2x0 X\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("not HTTP") << QByteArray("ICY 200 OK\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("lower-case http") << QByteArray("http/1.1 200 OK\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("version not digits") << QByteArray("HTTP/x.1 200 OK\r\n\r\n") << State::Malformed << 0
                                        << QByteArray();
    QTest::addRow("two blanks after version")
        << QByteArray("HTTP/1.1  200 OK\r\n\r\n") << State::Malformed << 0 << QByteArray();
    QTest::addRow("empty line before status")
        << QByteArray("\r\nHTTP/1.1 200 OK\r\n\r\n") << State::Malformed << 0 << QByteArray();
    // The size is passed because the text contains a zero byte: 13 for the version and code, 3 for
    // the phrase, 4 for the line ends.
    QTest::addRow("NUL in status line") << QByteArray("HTTP/1.1 200 O\0K\r\n\r\n", 20) << State::Malformed << 0
                                        << QByteArray();
    QTest::addRow("bare CR in status line")
        << QByteArray("HTTP/1.1 200 O\rK\r\n\r\n") << State::Malformed << 0 << QByteArray();

    QTest::addRow("status line 16 KiB") << "HTTP/1.1 200 " + big16k + "\r\n\r\n"
                                        << State::TooLarge << 0 << QByteArray();
    // The cap has to act while the reader is still waiting for the line end, otherwise a line that
    // never ends would grow the buffer without limit.
    QTest::addRow("16 KiB without any LF") << "HTTP/1.1 200 " + big16k << State::TooLarge << 0 << QByteArray();
    // The status line was already accepted when the header failed, so 200 and OK are still
    // reported.
    QTest::addRow("header line 16 KiB") << "HTTP/1.1 200 OK\r\nX: " + big16k + "\r\n\r\n"
                                        << State::TooLarge << 200 << QByteArray("OK");
    QTest::addRow("headers over 64 KiB") << manyHeaders << State::TooLarge << 200 << QByteArray("OK");

    // 17 bytes of status line, 6 of header and 4 of line ends make 27.
    QTest::addRow("NUL in header") << QByteArray("HTTP/1.1 200 OK\r\nX: a\0b\r\n\r\n", 27) << State::BadHeader << 200
                                   << QByteArray("OK");
    QTest::addRow("bare CR in header") << QByteArray("HTTP/1.1 200 OK\r\nX: a\rb\r\n\r\n") << State::BadHeader << 200
                                       << QByteArray("OK");
    // A line that starts with a blank continues the header before it, and here there is none.
    QTest::addRow("fold without a header")
        << QByteArray("HTTP/1.1 200 OK\r\n folded\r\n\r\n") << State::BadHeader << 200 << QByteArray("OK");

    const QByteArray interim = "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n";
    QTest::addRow("one interim answer, then the final one")
        << interim + "HTTP/1.1 200 Connection established\r\n\r\n"
        << State::Complete << 200 << QByteArray("Connection established");
    // Six plus the 102 and the 103 make eight, the highest number allowed.
    QTest::addRow("eight interim answers (102, 103 too), then the final one")
        << interim.repeated(6) + "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n"
               + "HTTP/1.1 407 Auth\r\n\r\n"
        << State::Complete << 407 << QByteArray("Auth");
    // The ninth breaks the cap. Its own status line has been read by then, so 100 is reported and
    // the 200 behind it is never reached.
    QTest::addRow("nine interim answers") << interim.repeated(9) + "HTTP/1.1 200 OK\r\n\r\n"
                                          << State::TooLarge << 100 << QByteArray("Continue");
    QTest::addRow("endless interim answers")
        << interim.repeated(20000) << State::TooLarge << 100 << QByteArray("Continue");
    // Unlike other 1xx codes, 101 ends the exchange of headers, and what follows belongs to the
    // new protocol.
    QTest::addRow("101 is final") << QByteArray("HTTP/1.1 101 Switching Protocols\r\n\r\nrest") << State::Complete
                                  << 101 << QByteArray("Switching Protocols");
    // Dropping an interim answer puts the reader back to its starting state, so the code 100 is
    // gone too.
    QTest::addRow("EOF after an interim answer") << interim << State::StatusLine << 0 << QByteArray();

    // The reader is not told about the end of the input. It just stays in the state that the bytes
    // have brought it to, which is not a failure.
    QTest::addRow("EOF before the empty line")
        << QByteArray("HTTP/1.1 200 OK\r\nVia: squid\r\n") << State::Headers << 200 << QByteArray("OK");
    QTest::addRow("EOF inside the status line") << QByteArray("HTTP/1.1 20") << State::StatusLine << 0 << QByteArray();
    QTest::addRow("nothing at all") << QByteArray() << State::StatusLine << 0 << QByteArray();
}

// Feeds the whole input at once. failed() and a non-empty error() must go together in every row,
// so an unfinished answer has neither.
void TestHttpResponseReader::head()
{
    QFETCH(QByteArray, input);
    QFETCH(State, state);
    QFETCH(int, status);
    QFETCH(QByteArray, phrase);

    const HttpResponseReader r = proxyhttp::readResponseHead(input);
    QCOMPARE(r.state(), state);
    QCOMPARE(r.statusCode(), status);
    QCOMPARE(r.reasonPhrase(), phrase);
    // Every refusal carries a phrase a technician can read.
    QCOMPARE(r.failed(), !r.error().isEmpty());
}

void TestHttpResponseReader::headByteByByte()
{
    QFETCH(QByteArray, input);
    QFETCH(State, state);
    QFETCH(int, status);

    HttpResponseReader r;
    // The view points at a loop variable that is overwritten in the next turn, so the reader must
    // keep its own copy. The loop also continues after the answer is complete or refused, and the
    // state must not change any more.
    for (char c : std::as_const(input))
        r.feed(QByteArrayView(&c, 1));
    QCOMPARE(r.state(), state);
    QCOMPARE(r.statusCode(), status);
}

// The final answer's head only: the interim answers' fields and phrases are
// gone, the bytes after the final head are its leftover.
void TestHttpResponseReader::interimAnswersDropped()
{
    const HttpResponseReader r = proxyhttp::readResponseHead("HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
                                                             "HTTP/1.1 103 Early Hints\r\nX-Interim: 2\r\n\r\n"
                                                             "HTTP/1.0 407 Auth\r\nProxy-Authenticate: Basic\r\n\r\n"
                                                             "body");
    QCOMPARE(r.state(), State::Complete);
    QCOMPARE(r.interimAnswers(), 2);
    QCOMPARE(r.statusCode(), 407);
    // The interim answers were HTTP/1.1 and the final one is 1.0, so the version has to be taken
    // from the final one.
    QCOMPARE(r.versionMinor(), 0);
    QVERIFY(r.values("X-Interim").isEmpty());
    QCOMPARE(r.values("Proxy-Authenticate"), QList<QByteArray>{"Basic"});
    QCOMPARE(r.leftover(), QByteArray("body"));

    const HttpResponseReader over = proxyhttp::readResponseHead(
        QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(9));
    QCOMPARE(over.error(),
             QStringLiteral("Answer from proxy refused: more than 8 interim (1xx) answers before the final one"));
    QCOMPARE(over.interimAnswers(), 8); // those dropped; the ninth broke the cap
}

// Looks at how values are handed out after parsing. The two faulty lines, one without a colon and
// one with a blank in its name, are skipped and do not spoil the answer.
void TestHttpResponseReader::headerValues()
{
    const HttpResponseReader r = proxyhttp::readResponseHead("HTTP/1.1 407 Auth\r\n"
                                                             "Proxy-Authenticate: NTLM\r\n"
                                                             "proxy-authenticate:   Basic realm=\"a\"  \r\n"
                                                             "X-Folded: one\r\n"
                                                             "\t two\r\n"
                                                             "Connection: Upgrade, Keep-Alive\r\n"
                                                             "No colon here\r\n"
                                                             "Bad Name: x\r\n"
                                                             "\r\n"
                                                             "body");
    QCOMPARE(r.state(), State::Complete);
    // Names are matched without regard to case, repeated fields stay separate in the order
    // received, and the blanks around a value are removed.
    QCOMPARE(r.values("PROXY-AUTHENTICATE"), (QList<QByteArray>{"NTLM", "Basic realm=\"a\""}));
    // The line end and the blanks that start the continuation line shrink to a single space.
    QCOMPARE(r.values("x-folded"), QList<QByteArray>{"one two"});
    // Searches the comma-separated list for a whole entry, ignoring case.
    QVERIFY(r.hasToken("connection", "keep-alive"));
    QVERIFY(!r.hasToken("connection", "close"));
    QVERIFY(r.values("Bad Name").isEmpty());
    QCOMPARE(r.leftover(), QByteArray("body"));
    QCOMPARE(r.versionMajor(), 1);
    QCOMPARE(r.versionMinor(), 1);
}

// The rows give only the header lines that matter, each with its line end; bodyFraming() puts them
// into a complete 407 answer. The length is 0 wherever the framing does not use one.
void TestHttpResponseReader::bodyFraming_data()
{
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<BodyFraming>("framing");
    QTest::addColumn<qint64>("length");

    QTest::addRow("content-length") << QByteArray("Content-Length: 12\r\n") << BodyFraming::Length << qint64(12);
    // The same number three times, within one field and across two, is still unambiguous.
    QTest::addRow("equal repeated lengths")
        << QByteArray("Content-Length: 5, 5\r\nContent-Length: 5\r\n") << BodyFraming::Length << qint64(5);
    // A length of zero is reported as no body, so there is nothing to drain.
    QTest::addRow("zero length") << QByteArray("Content-Length: 0\r\n") << BodyFraming::None << qint64(0);
    QTest::addRow("differing lengths") << QByteArray("Content-Length: 5, 6\r\n") << BodyFraming::Invalid << qint64(0);
    // Qt's integer conversion would take the plus sign, so the digits have to be checked
    // separately.
    QTest::addRow("signed length") << QByteArray("Content-Length: +5\r\n") << BodyFraming::Invalid << qint64(0);
    // Twenty digits, more than a qint64 can hold. It must be refused and not wrap to some smaller
    // number.
    QTest::addRow("absurd length") << QByteArray("Content-Length: 99999999999999999999\r\n") << BodyFraming::Invalid
                                   << qint64(0);
    QTest::addRow("chunked wins over length")
        << QByteArray("Content-Length: 5\r\nTransfer-Encoding: chunked\r\n") << BodyFraming::Chunked << qint64(0);
    // Only chunked as the last coding marks where the body ends. With gzip outside it, the close
    // of the connection is the only end.
    QTest::addRow("gzip last runs to close")
        << QByteArray("Transfer-Encoding: chunked, gzip\r\n") << BodyFraming::UntilClose << qint64(0);
    QTest::addRow("nothing runs to close") << QByteArray() << BodyFraming::UntilClose << qint64(0);
}

void TestHttpResponseReader::bodyFraming()
{
    QFETCH(QByteArray, head);
    QFETCH(BodyFraming, framing);
    QFETCH(qint64, length);

    const auto r = proxyhttp::readResponseHead("HTTP/1.1 407 Auth\r\n" + head + "\r\n");
    QCOMPARE(r.state(), State::Complete);
    const proxyhttp::BodyLength body = proxyhttp::bodyLengthOf(r);
    QCOMPARE(body.framing, framing);
    QCOMPARE(body.length, length);
}

void TestHttpResponseReader::drain_data()
{
    QTest::addColumn<BodyFraming>("framing");
    QTest::addColumn<qint64>("length");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<HttpBodyDrain::State>("state");
    QTest::addColumn<QByteArray>("leftover");

    using S = HttpBodyDrain::State;
    QTest::addRow("length exact") << BodyFraming::Length << qint64(5) << QByteArray("hello") << S::Done << QByteArray();
    // Bytes behind the body belong to the next answer and must be handed back, not swallowed.
    QTest::addRow("length with leftover")
        << BodyFraming::Length << qint64(5) << QByteArray("helloHTTP") << S::Done << QByteArray("HTTP");
    QTest::addRow("length short") << BodyFraming::Length << qint64(5) << QByteArray("hel") << S::Draining
                                  << QByteArray();
    // No bytes are given, so the loop in drain() that feeds single bytes never calls feed(). The
    // refusal must therefore come from the announced length at construction.
    QTest::addRow("length over the cap") << BodyFraming::Length << qint64(2 * 1024 * 1024) << QByteArray()
                                         << S::TooLarge << QByteArray();
    QTest::addRow("chunked") << BodyFraming::Chunked << qint64(0) << QByteArray("5\r\nhello\r\n0\r\n\r\n") << S::Done
                             << QByteArray();
    // The size is hexadecimal, so A announces the ten bytes of hellohello. The extension behind
    // the semicolon and the trailer field are read over, and only the bytes after the empty line
    // are left.
    QTest::addRow("chunked LF only, extension, trailer")
        << BodyFraming::Chunked << qint64(0) << QByteArray("A;ext=1\nhellohello\n0\nX-T: y\n\nrest") << S::Done
        << QByteArray("rest");
    QTest::addRow("chunked incomplete") << BodyFraming::Chunked << qint64(0) << QByteArray("5\r\nhel") << S::Draining
                                        << QByteArray();
    QTest::addRow("chunk size not hex") << BodyFraming::Chunked << qint64(0) << QByteArray("zz\r\n") << S::Malformed
                                        << QByteArray();
    QTest::addRow("chunk size empty") << BodyFraming::Chunked << qint64(0) << QByteArray("\r\n") << S::Malformed
                                      << QByteArray();
    // After two bytes a line end is due, but an l arrives.
    QTest::addRow("chunk longer than its size")
        << BodyFraming::Chunked << qint64(0) << QByteArray("2\r\nhello\r\n") << S::Malformed << QByteArray();
    // Seven digits are a valid size, 268435455, but more than the drain is willing to read.
    QTest::addRow("chunk size over the cap")
        << BodyFraming::Chunked << qint64(0) << QByteArray("FFFFFFF\r\n") << S::TooLarge << QByteArray();
    // The value is 2 to the power of 32, which would become 0 in 32 bits and look like the last
    // chunk. It is refused as malformed, not as too large.
    QTest::addRow("chunk size 9 digits") << BodyFraming::Chunked << qint64(0) << QByteArray("100000000\r\n")
                                         << S::Malformed << QByteArray();
    // All characters are valid digits, but the line never ends. The cap on the line must stop it,
    // and the result differs from the nine-digit row above.
    QTest::addRow("chunk line without LF")
        << BodyFraming::Chunked << qint64(0) << QByteArray(2000, '1') << S::TooLarge << QByteArray();
    QTest::addRow("invalid framing") << BodyFraming::Invalid << qint64(0) << QByteArray("x") << S::Malformed
                                     << QByteArray();
}

// Runs each row twice, in one piece and byte by byte, and expects the same result. Chunk sizes,
// line ends and the border to the leftover can all be split between two reads from a socket.
void TestHttpResponseReader::drain()
{
    QFETCH(BodyFraming, framing);
    QFETCH(qint64, length);
    QFETCH(QByteArray, bytes);
    QFETCH(HttpBodyDrain::State, state);
    QFETCH(QByteArray, leftover);

    HttpBodyDrain whole({framing, length});
    whole.feed(bytes);
    QCOMPARE(whole.state(), state);
    QCOMPARE(whole.leftover(), leftover);

    // A new drain is needed, since the first one has already used up its state.
    HttpBodyDrain pieces({framing, length});
    // Bytes fed after the end must still be collected: for helloHTTP, the last four calls each add
    // one byte to the leftover.
    for (char c : std::as_const(bytes))
        pieces.feed(QByteArrayView(&c, 1));
    QCOMPARE(pieces.state(), state);
    QCOMPARE(pieces.leftover(), leftover);
}

QTEST_GUILESS_MAIN(TestHttpResponseReader)
#include "tst_httpresponsereader.moc"
