#include "sysproxy/PacSource.h"

#include "codec/PacFrame.h"
#include "codec/UrlText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

namespace PacSource {

namespace {

// How often a download's wait looks at the budget's cancel flag.
constexpr int kPollMs = 50;

QString shown(const QString &location)
{
    return UrlText::withoutUserInfo(location);
}

Fetched readFile(const QString &path)
{
    Fetched out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return out;
    }
    out.script = file.read(PacFrame::kMaxScriptBytes + 1);
    if (out.script.size() > PacFrame::kMaxScriptBytes) {
        out.script.clear();
        out.error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(PacFrame::kMaxScriptBytes);
        return out;
    }
    out.ok = true;
    return out;
}

// One download and what became of it.
struct Download
{
    QString location;
    QNetworkReply *reply = nullptr; // owned by the manager
    bool done = false;
    bool tooLarge = false;
    bool timedOut = false;
    Fetched result;

    void settle(const DiscoveryBudget &budget)
    {
        done = true;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QString where = shown(location);
        if (tooLarge) {
            result.error = QStringLiteral("%1 is larger than %2 bytes").arg(where).arg(PacFrame::kMaxScriptBytes);
        } else if (timedOut) {
            result.error = budget.spent() ? budget.spentText()
                                          : QStringLiteral("no answer from %1 within %2 ms")
                                                .arg(where)
                                                .arg(ProbeWaits::kPacFetchMs);
        } else if (reply->error() != QNetworkReply::NoError && status == 0) {
            result.error = QStringLiteral("cannot fetch %1: %2").arg(where, shown(reply->errorString()));
        } else if (status != 200) {
            result.error = QStringLiteral("%1 answered HTTP %2").arg(where).arg(status);
        } else if (reply->error() != QNetworkReply::NoError) {
            // A 200 whose body broke off: Qt reports the cut, with what came
            // before it.
            result.error = QStringLiteral("%1: the download ended early (%2)").arg(where, shown(reply->errorString()));
        } else {
            const QByteArray body = reply->readAll();
            const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
            if (body.size() > PacFrame::kMaxScriptBytes) {
                result.error = QStringLiteral("%1 is larger than %2 bytes").arg(where).arg(PacFrame::kMaxScriptBytes);
            } else if (announced.isValid() && announced.toLongLong() != body.size()) {
                result.error = QStringLiteral("%1: the download ended early (%2 of %3 bytes)")
                                   .arg(where)
                                   .arg(body.size())
                                   .arg(announced.toLongLong());
            } else {
                result.ok = true;
                result.script = body;
                result.plainHttp = reply->url().scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
            }
        }
    }
};

// Downloads every URL at once and returns them once `decided` says the
// answer is known, every download has ended, or the budget is spent.
template <typename Decided>
std::vector<std::unique_ptr<Download>> downloadAll(const QStringList &urls, const DiscoveryBudget &budget,
                                                   Decided decided)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::vector<std::unique_ptr<Download>> downloads;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    const auto check = [&] {
        bool allDone = true;
        for (auto &d : downloads) {
            if (!d->done && (budget.spent() || clock.elapsed() >= ProbeWaits::kPacFetchMs)) {
                d->timedOut = true;
                d->reply->abort(); // finished() settles it
            }
            allDone = allDone && d->done;
        }
        if (allDone || decided(downloads))
            loop.quit();
    };
    for (const QString &url : urls) {
        auto d = std::make_unique<Download>();
        d->location = url;
        QNetworkRequest request{QUrl(url)};
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(3);
        d->reply = manager.get(request);
        Download *raw = d.get();
        QObject::connect(raw->reply, &QNetworkReply::downloadProgress, &loop, [raw](qint64 received, qint64 total) {
            if (received > PacFrame::kMaxScriptBytes || total > PacFrame::kMaxScriptBytes) {
                raw->tooLarge = true;
                raw->reply->abort();
            }
        });
        QObject::connect(raw->reply, &QNetworkReply::finished, &loop, [raw, &budget, &check] {
            if (!raw->done)
                raw->settle(budget);
            check();
        });
        downloads.push_back(std::move(d));
    }
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(kPollMs);
    check();
    if (!std::all_of(downloads.begin(), downloads.end(), [](const auto &d) { return d->done; }) && !decided(downloads))
        loop.exec();
    // What is still running is cut off now and settled as not found.
    for (auto &d : downloads) {
        if (!d->done) {
            d->timedOut = true;
            QObject::disconnect(d->reply, nullptr, &loop, nullptr);
            d->reply->abort();
            d->settle(budget);
        }
    }
    return downloads;
}

// The first candidate in order that gave a script, once all before it failed.
const Download *firstFound(const std::vector<std::unique_ptr<Download>> &downloads)
{
    for (const auto &d : downloads) {
        if (!d->done)
            return nullptr;
        if (d->result.ok)
            return d.get();
    }
    return nullptr;
}

} // namespace

bool isUrl(const QString &location)
{
    const QString scheme = QUrl(location).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

Fetched fetch(const QString &location, const DiscoveryBudget &budget)
{
    const QUrl url(location);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return readFile(url.toLocalFile());
    if (!isUrl(location))
        return readFile(location);
    if (budget.spent()) {
        Fetched out;
        out.error = budget.spentText();
        return out;
    }
    const auto downloads = downloadAll({location}, budget, [](const auto &) { return false; });
    return downloads.front()->result;
}

Fetched fetchFirst(const QStringList &urls, const DiscoveryBudget &budget)
{
    Fetched none;
    if (urls.isEmpty() || budget.spent()) {
        none.error = budget.spent() ? budget.spentText() : QStringLiteral("no name to ask");
        return none;
    }
    const auto downloads = downloadAll(urls, budget, [](const auto &all) { return firstFound(all) != nullptr; });
    if (const Download *found = firstFound(downloads))
        return found->result;
    none.error = downloads.back()->result.error;
    return none;
}

} // namespace PacSource
