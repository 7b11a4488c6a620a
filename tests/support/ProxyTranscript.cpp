#include "tests/support/ProxyTranscript.h"

#include <QFile>

#ifndef VC_PROXY_TRANSCRIPTS
#error "the test's build passes VC_PROXY_TRANSCRIPTS, the folder of the transcript files"
#endif

namespace {

const QMap<QByteArray, QByteArray> kNamedBytes = {
    {"cr", "\r"},  {"lf", "\n"}, {"crlf", "\r\n"}, {"nul", QByteArray(1, '\0')},
    {"hash", "#"}, {"at", "@"},  {"pct", "%"},
};

// Far above any answer a test needs (the interim flood is 1.4 MB), far
// below what would hurt the machine.
constexpr qsizetype kMaxExpandedBytes = 16 * 1024 * 1024;

// Bytes as a reader can see them in a failure message.
QString shown(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes.left(240)) {
        if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c >= 0x20 && c < 0x7f)
            out += QLatin1Char(c);
        else
            out += QStringLiteral("\\x%1").arg(uchar(c), 2, 16, QLatin1Char('0'));
    }
    if (bytes.size() > 240)
        out += QStringLiteral("... (%1 bytes)").arg(bytes.size());
    return QLatin1Char('"') + out + QLatin1Char('"');
}

struct Section
{
    QByteArray kind;
    QList<QByteArray> flags;
    int fileLine = 0;
    QList<QByteArray> body;
    QList<int> bodyLines;
};

} // namespace

ProxyTranscript::ProxyTranscript(const QString &name, const Values &values)
    : m_file(QStringLiteral(VC_PROXY_TRANSCRIPTS "/") + name + QStringLiteral(".txt"))
{
    QFile file(m_file);
    if (!file.open(QIODevice::ReadOnly)) {
        m_error = m_file + QStringLiteral(": ") + file.errorString();
        return;
    }
    parse(file.readAll(), values);
}

QString ProxyTranscript::where(int fileLine) const
{
    return m_file + QLatin1Char(':') + QString::number(fileLine);
}

QByteArray ProxyTranscript::expand(const QByteArray &text, const Values &values, int fileLine,
                                   QList<QByteArray> *before)
{
    auto fail = [&](const QString &what) {
        if (m_error.isEmpty())
            m_error = where(fileLine) + QStringLiteral(": ") + what;
        return QByteArray();
    };
    QByteArray out;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text.at(i) != '%') {
            out += text.at(i++);
            continue;
        }
        qsizetype j = i + 1;
        while (j < text.size() && text.at(j) != '%' && text.at(j) != '[')
            ++j;
        if (j >= text.size())
            return fail(QStringLiteral("a '%' that starts no placeholder (write %pct% for the byte)"));
        const QByteArray name = text.mid(i + 1, j - i - 1);
        if (text.at(j) == '%') {
            if (name == "any") {
                if (!before)
                    return fail(QStringLiteral("%any% stands only in a request line, outside %repeat[...]%"));
                before->append(out);
                out.clear();
                i = j + 1;
                continue;
            }
            if (!kNamedBytes.contains(name))
                return fail(QStringLiteral("unknown placeholder %%1%").arg(QString::fromLatin1(name)));
            out += kNamedBytes.value(name);
            i = j + 1;
            continue;
        }
        int depth = 0;
        qsizetype k = j;
        for (; k < text.size(); ++k) {
            if (text.at(k) == '[')
                ++depth;
            else if (text.at(k) == ']' && --depth == 0)
                break;
        }
        if (k + 1 >= text.size() || text.at(k + 1) != '%')
            return fail(QStringLiteral("%%1[ without its closing ]%").arg(QString::fromLatin1(name)));
        const QByteArray argument = text.mid(j + 1, k - j - 1);
        if (name == "var") {
            if (!values.contains(argument))
                return fail(
                    QStringLiteral("the test passes no value for %var[%1]%").arg(QString::fromLatin1(argument)));
            out += values.value(argument);
        } else if (name == "repeat") {
            const qsizetype x = argument.indexOf(" x ");
            bool ok = false;
            const int count = x > 0 ? argument.left(x).toInt(&ok) : 0;
            if (!ok || count < 1)
                return fail(QStringLiteral("%repeat[N x TEXT]% needs a count N of 1 or more"));
            const QByteArray unit = expand(argument.mid(x + 3), values, fileLine);
            if (!m_error.isEmpty())
                return {};
            if (unit.size() * count > kMaxExpandedBytes)
                return fail(QStringLiteral("%repeat[...]% makes more than %1 bytes").arg(kMaxExpandedBytes));
            out += unit.repeated(count);
        } else {
            return fail(QStringLiteral("unknown placeholder %%1[...]%").arg(QString::fromLatin1(name)));
        }
        if (out.size() > kMaxExpandedBytes)
            return fail(QStringLiteral("the text grows beyond %1 bytes").arg(kMaxExpandedBytes));
        i = k + 2;
    }
    return out;
}

void ProxyTranscript::parse(const QByteArray &text, const Values &values)
{
    auto fail = [&](int fileLine, const QString &what) {
        if (m_error.isEmpty())
            m_error = where(fileLine) + QStringLiteral(": ") + what;
    };

    // Cut into sections; a body runs up to the next '@' line.
    const QList<QByteArray> lines = text.split('\n');
    QList<Section> sections;
    bool ended = false;
    for (int n = 0; n < lines.size(); ++n) {
        const QByteArray &line = lines.at(n);
        const int fileLine = n + 1;
        if (ended) {
            if (!line.isEmpty() || n + 1 != lines.size())
                return fail(fileLine, QStringLiteral("text after @end"));
            continue;
        }
        if (line.contains('\r'))
            return fail(fileLine, QStringLiteral("a CR in the file: lines end in LF, write a CR byte as %cr%"));
        if (line.startsWith('#'))
            continue;
        if (line.startsWith('@')) {
            QList<QByteArray> words = line.mid(1).split(' ');
            words.removeAll(QByteArray());
            if (words.isEmpty())
                return fail(fileLine, QStringLiteral("an '@' without a section name"));
            Section s;
            s.kind = words.takeFirst();
            s.flags = words;
            s.fileLine = fileLine;
            ended = s.kind == "end";
            sections.append(s);
            continue;
        }
        if (!sections.isEmpty() && (sections.last().kind == "request" || sections.last().kind == "answer")) {
            sections.last().body.append(line);
            sections.last().bodyLines.append(fileLine);
        } else if (!line.trimmed().isEmpty()) {
            return fail(fileLine, QStringLiteral("text outside a @request or @answer"));
        }
    }
    if (!ended)
        return fail(int(lines.size()) - (text.endsWith('\n') ? 1 : 0),
                    QStringLiteral("the file does not close with @end"));

    int connection = -1;
    bool awaitingReply = false;
    Round round;
    for (const Section &s : std::as_const(sections)) {
        const bool flagsAllowed = s.kind == "answer";
        if (!flagsAllowed && !s.flags.isEmpty())
            return fail(s.fileLine, QStringLiteral("@%1 takes no flags").arg(QString::fromLatin1(s.kind)));
        if (s.kind == "connection" || s.kind == "end") {
            if (awaitingReply)
                return fail(round.fileLine, QStringLiteral("@request without @answer, @close or @silence after it"));
            if (connection >= 0 && (m_rounds.isEmpty() || m_rounds.last().connection != connection))
                return fail(s.fileLine, QStringLiteral("the @connection before this has no rounds"));
            ++connection;
        } else if (s.kind == "request") {
            if (connection < 0)
                return fail(s.fileLine, QStringLiteral("@request before the first @connection"));
            if (awaitingReply)
                return fail(s.fileLine, QStringLiteral("a second @request before the answer to the first"));
            if (s.body.isEmpty() || !s.body.last().isEmpty())
                return fail(s.fileLine, QStringLiteral("a request ends with its blank line"));
            round = Round();
            round.connection = connection;
            round.fileLine = s.fileLine;
            for (int i = 0; i < s.body.size(); ++i) {
                if (s.body.at(i).isEmpty() && i + 1 < s.body.size())
                    return fail(s.bodyLines.at(i), QStringLiteral("a blank line inside a request ends it"));
                QString pattern;
                QList<QByteArray> literal; // the bytes before each %any%, then the rest
                literal.append(expand(s.body.at(i), values, s.bodyLines.at(i), &literal));
                if (!m_error.isEmpty())
                    return;
                for (int p = 0; p < literal.size(); ++p) {
                    if (p > 0)
                        pattern += QStringLiteral("[^\\r\\n]+");
                    pattern += QRegularExpression::escape(QString::fromLatin1(literal.at(p)));
                }
                Line line;
                line.pattern = QRegularExpression(QRegularExpression::anchoredPattern(pattern));
                line.text = s.body.at(i);
                line.fileLine = s.bodyLines.at(i);
                round.request.append(line);
            }
            awaitingReply = true;
        } else if (s.kind == "answer" || s.kind == "close" || s.kind == "silence") {
            if (!awaitingReply)
                return fail(s.fileLine,
                            QStringLiteral("@%1 without a @request before it").arg(QString::fromLatin1(s.kind)));
            VcHttpReply reply;
            reply.closeWithoutAnswer = s.kind == "close";
            bool lf = false;
            bool nonewline = false;
            for (const QByteArray &flag : s.flags) {
                if (flag == "close")
                    reply.closeAfter = true;
                else if (flag == "bytewise")
                    reply.bytewise = true;
                else if (flag == "lf")
                    lf = true;
                else if (flag == "nonewline")
                    nonewline = true;
                else
                    return fail(s.fileLine, QStringLiteral("unknown flag %1 (close, bytewise, lf, nonewline)")
                                                .arg(QString::fromLatin1(flag)));
            }
            if (s.kind == "answer" && s.body.isEmpty())
                return fail(s.fileLine, QStringLiteral("an empty answer: write @silence or @close"));
            for (int i = 0; i < s.body.size(); ++i) {
                reply.bytes += expand(s.body.at(i), values, s.bodyLines.at(i));
                if (!m_error.isEmpty())
                    return;
                if (!(nonewline && i + 1 == s.body.size()))
                    reply.bytes += lf ? "\n" : "\r\n";
            }
            round.reply = reply;
            m_rounds.append(round);
            awaitingReply = false;
        } else {
            return fail(s.fileLine,
                        QStringLiteral("unknown section @%1 (connection, request, answer, close, silence, end)")
                            .arg(QString::fromLatin1(s.kind)));
        }
    }
    if (m_rounds.isEmpty())
        return fail(1, QStringLiteral("no rounds"));
    m_connections = connection;
}

QString ProxyTranscript::compare(const Round &round, int index, int connection, const QByteArray &bytes) const
{
    const QString request = QStringLiteral("request %1").arg(index + 1);
    if (connection != round.connection)
        return where(round.fileLine)
               + QStringLiteral(": %1 came on connection %2, written for connection %3")
                     .arg(request)
                     .arg(connection + 1)
                     .arg(round.connection + 1);
    // The proxy cut the request after its blank line, so it ends in CR LF.
    QList<QByteArray> received;
    qsizetype from = 0;
    qsizetype at;
    while ((at = bytes.indexOf("\r\n", from)) >= 0) {
        received.append(bytes.mid(from, at - from));
        from = at + 2;
    }
    if (from < bytes.size())
        received.append(bytes.mid(from));
    for (int i = 0; i < qMax(received.size(), round.request.size()); ++i) {
        if (i >= round.request.size())
            return where(round.request.last().fileLine)
                   + QStringLiteral(": %1 goes on after the lines written: %2").arg(request, shown(received.at(i)));
        const Line &line = round.request.at(i);
        if (i >= received.size())
            return where(line.fileLine) + QStringLiteral(": %1 ends before this line").arg(request);
        if (!line.pattern.match(QString::fromLatin1(received.at(i))).hasMatch())
            return where(line.fileLine)
                   + QStringLiteral(": %1 differs in its line %2\n   expected: %3\n   received: %4")
                         .arg(request)
                         .arg(i + 1)
                         .arg(shown(line.text), shown(received.at(i)));
    }
    return {};
}

VcHttpScriptedProxy::Script ProxyTranscript::script()
{
    return [this](int connection, int, const QByteArray &bytes) {
        const int index = m_served++;
        QString difference;
        VcHttpReply reply;
        if (index >= m_rounds.size()) {
            difference = m_file
                         + QStringLiteral(": request %1 is one more than the %2 written: %3")
                               .arg(index + 1)
                               .arg(m_rounds.size())
                               .arg(shown(bytes));
            reply.closeWithoutAnswer = true;
        } else {
            difference = compare(m_rounds.at(index), index, connection, bytes);
            reply = m_rounds.at(index).reply;
        }
        if (m_firstDifference.isEmpty())
            m_firstDifference = difference;
        return reply;
    };
}

QString ProxyTranscript::verify(const VcHttpScriptedProxy &proxy) const
{
    if (!m_error.isEmpty())
        return m_error;
    if (!m_firstDifference.isEmpty())
        return m_firstDifference;
    if (m_served < m_rounds.size())
        return where(m_rounds.at(m_served).fileLine)
               + QStringLiteral(": this request never came (the client sent %1 of %2)")
                     .arg(m_served)
                     .arg(m_rounds.size());
    if (proxy.connectionCount() != m_connections)
        return m_file
               + QStringLiteral(": the client opened %1 connections, the transcript has %2")
                     .arg(proxy.connectionCount())
                     .arg(m_connections);
    for (int c = 0; c < proxy.connectionCount(); ++c) {
        const auto &connection = proxy.connection(c);
        const QByteArray requests = connection.requests.join();
        if (connection.received != requests)
            return m_file
                   + QStringLiteral(": connection %1 carried bytes after its last request: %2")
                         .arg(c + 1)
                         .arg(shown(connection.received.mid(requests.size())));
    }
    return {};
}
