#pragma once

// A proxy dialogue written down as data: what the client must send on which
// connection, and what the proxy answers. ProxyTranscript reads one file,
// serves it through VcHttpScriptedProxy and tells the first place where the
// client left the transcript.
//
// File format (tests/data/proxy/<name>.txt, plain text, LF line ends):
//
//   # a comment             '#' lines are comments everywhere; a request
//                            or answer line that starts with '#' or '@' is
//                            written %hash% or %at%
//   @connection              the rounds below happen on the next connection
//                            the client opens (the first, the second, ...)
//   @request                 the bytes the client sends next: every line
//                            below, each ended by CR LF, up to the next '@'
//                            line; the blank line that ends the request is
//                            written as a blank line
//   @answer [flags]          the bytes the proxy sends back, written the
//                            same way; flags, in any order:
//                              close      close the connection once sent
//                              bytewise   one byte per write, 1 ms apart
//                              lf         lines end in LF alone
//                              nonewline  no line end after the last line
//   @close                   instead of an answer: close without a byte
//   @silence                 instead of an answer: send nothing, stay open
//   @end                     the last line of every file
//
// Every @request is followed by one @answer, @close or @silence; the pairs
// are the rounds, served in the order written. Inside a request or an
// answer, blank lines are bytes too (CR LF, or LF with lf), and these
// placeholders stand for what plain text cannot show:
//
//   %cr% %lf% %crlf% %nul% %hash% %at% %pct%    CR, LF, CR LF, NUL, '#', '@', '%'
//   %repeat[N x TEXT]%                          TEXT N times (may nest)
//   %var[name]%                                 a value the test passes in
//   %any%                                       requests only: one or more
//                                               bytes inside the line, for
//                                               values the test itself
//                                               computes and checks (a
//                                               Digest response, NTLM blobs)
//
// For example, a Basic round whose 407 has a body, then the tunnel:
//
//   @connection
//   @request
//   CONNECT 127.0.0.1:443 HTTP/1.0
//   (... the other request lines ...)
//
//   @answer nonewline
//   HTTP/1.1 407 Proxy Authentication Required
//   Proxy-Authenticate: Basic realm="vchp"
//   Content-Length: 6
//
//   denied
//   @request
//   CONNECT 127.0.0.1:443 HTTP/1.0
//   (... the other request lines ...)
//   Proxy-Authorization: Basic %any%
//
//   @answer
//   HTTP/1.0 200 Connection established
//
//   @end
//
// A fault in the file is reported as "file:line: what is wrong". After the
// client has run, verify() names the first request that differed from its
// @request (file line, request line, expected and received text; requests
// and connections counted from 1), a round
// that never came, an extra request, an extra connection or bytes left
// after the last request.

#include "tests/support/VcHttpScriptedProxy.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>

class ProxyTranscript
{
public:
    using Values = QMap<QByteArray, QByteArray>;

    // Reads tests/data/proxy/<name>.txt; error() says what kept it from
    // being read.
    explicit ProxyTranscript(const QString &name, const Values &values = {});

    QString error() const { return m_error; }
    QString fileName() const { return m_file; }
    int roundCount() const { return int(m_rounds.size()); }
    int connectionCount() const { return m_connections; }

    // Serves the rounds in order; the transcript must outlive the proxy.
    VcHttpScriptedProxy::Script script();

    // Empty when the client sent every request as written, on the written
    // connection, and nothing else; otherwise the first difference.
    QString verify(const VcHttpScriptedProxy &proxy) const;

private:
    struct Line
    {
        QRegularExpression pattern; // the whole line, %any% as a wildcard
        QByteArray text;            // as written, for the report
        int fileLine = 0;
    };

    struct Round
    {
        int connection = 0;
        int fileLine = 0; // of @request
        QList<Line> request;
        VcHttpReply reply;
    };

    void parse(const QByteArray &text, const Values &values);
    // The bytes the text stands for. With `before`, each %any% ends a piece:
    // the bytes up to it go to `before`, the rest is returned.
    QByteArray expand(const QByteArray &text, const Values &values, int fileLine, QList<QByteArray> *before = nullptr);
    QString where(int fileLine) const;
    QString compare(const Round &round, int index, int connection, const QByteArray &bytes) const;

    QString m_file;
    QString m_error;
    QList<Round> m_rounds;
    int m_connections = 0;
    int m_served = 0;
    QString m_firstDifference;
};
