// vpncheckup-pac: runs one proxy auto-config script for the checkup, which
// starts it per look-up with an empty environment and kills it at its time
// bound. The script comes on standard input, then one query per evaluation;
// the answers go to standard output (codec/PacFrame.h). Nothing else of the
// caller's reaches it, and nothing it does can end the caller.
#include <QCoreApplication>

#include <cerrno>
#include <unistd.h>

#include "codec/PacFrame.h"
#include "codec/PacResult.h"
#include "tools/pac/HelperLimits.h"
#include "tools/pac/PacScript.h"

namespace {

bool writeAll(const QByteArray &bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

bool reply(PacFrame::Tag tag, const QString &text)
{
    QByteArray payload = text.toUtf8();
    if (payload.size() > PacFrame::kMaxReplyBytes)
        payload.truncate(PacFrame::kMaxReplyBytes);
    return writeAll(PacFrame::encode(tag, payload));
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PacScript script; // the engine and its helpers are up before the cap
    if (!HelperLimits::capAddressSpace()) {
        reply(PacFrame::Tag::Failed, QStringLiteral("the helper could not limit its memory"));
        ::_exit(PacFrame::kExitBadInput);
    }
    // The caller's clock for the script starts here, not at this program's
    // start: a slow start-up is not the script's time.
    if (!reply(PacFrame::Tag::Ready, QString()))
        ::_exit(PacFrame::kExitDone);

    // The engine is never torn down: after an interrupted script that could
    // take longer than the script itself, and the process ends anyway.
    PacFrame::Reader reader;
    bool loaded = false;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            ::_exit(PacFrame::kExitDone);
        if (n < 0)
            ::_exit(PacFrame::kExitBadInput);
        reader.feed(QByteArray(buffer, qsizetype(n)));
        for (;;) {
            const PacFrame::Reader::Status status = reader.status();
            if (status == PacFrame::Reader::Status::NeedMore)
                break;
            if (status == PacFrame::Reader::Status::Malformed)
                ::_exit(PacFrame::kExitBadInput);
            const PacFrame::Tag tag = reader.tag();
            const QByteArray payload = reader.take();
            bool written = false;
            if (tag == PacFrame::Tag::Script && !loaded) {
                loaded = true;
                const bool ok = script.load(payload);
                // A script that ran into a bound is not run again: the caller
                // reads the cause from how the helper ended.
                if (script.interrupted())
                    ::_exit(script.outOfMemory() ? PacFrame::kExitOutOfMemory : PacFrame::kExitTimedOut);
                written = ok ? reply(PacFrame::Tag::Loaded, QString()) : reply(PacFrame::Tag::Failed, script.error());
            } else if (tag == PacFrame::Tag::Query && loaded) {
                QString url, host;
                if (!PacFrame::readQuery(payload, &url, &host))
                    ::_exit(PacFrame::kExitBadInput);
                const PacScript::Outcome outcome = script.findProxy(url, host);
                if (outcome.interrupted)
                    ::_exit(outcome.outOfMemory ? PacFrame::kExitOutOfMemory : PacFrame::kExitTimedOut);
                if (!outcome.ok)
                    written = reply(PacFrame::Tag::Failed, outcome.error);
                else if (outcome.answer.size() > PacResult::kMaxAnswerChars)
                    written = reply(PacFrame::Tag::Failed,
                                    QStringLiteral("FindProxyForURL answered %1 characters, more than the %2 read")
                                        .arg(outcome.answer.size())
                                        .arg(PacResult::kMaxAnswerChars));
                else
                    written = reply(PacFrame::Tag::Answer, outcome.answer);
            } else {
                ::_exit(PacFrame::kExitBadInput);
            }
            if (!written)
                ::_exit(PacFrame::kExitDone); // the caller went away
        }
    }
}
