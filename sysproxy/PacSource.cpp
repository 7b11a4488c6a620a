#include "sysproxy/PacSource.h"

#include "codec/HttpResponseReader.h"
#include "codec/PacFrame.h"
#include "codec/UrlText.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <vector>

namespace PacSource {

namespace {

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

// At most this many redirects are followed, never from https to http.
constexpr int kMaxRedirects = 3;

// A Qt without TLS (a cross-built Windows Qt; Windows asks WinHTTP for PAC
// files anyway) fetches http only.
#if QT_CONFIG(ssl)
using PacSocket = QSslSocket;
#else
using PacSocket = QTcpSocket;
#endif

// One download over HTTP/1.1 (TLS for https, the system's trust), read by
// the project's own response reader: a body is a script only when it came
// whole, to its announced length or its last chunk, which Qt's own client
// does not tell.
struct Download
{
    QString location;
    QUrl url;
    int redirects = 0;
    std::unique_ptr<PacSocket> socket;
    std::vector<std::unique_ptr<PacSocket>> retired; // sockets of redirects followed
    proxyhttp::HttpResponseReader head;
    std::unique_ptr<proxyhttp::HttpBodyDrain> body;
    bool done = false;
    Fetched result;

    void finish(const QString &error)
    {
        done = true;
        result.error = error;
        if (socket) {
            QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
            socket->abort();
        }
    }
    void succeed()
    {
        done = true;
        result.ok = true;
        result.script = body->body();
        result.plainHttp = url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
        QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
        socket->abort();
    }
    QString where() const { return shown(url.toString()); }

    template <typename Ended>
    void start(Ended ended)
    {
        head = proxyhttp::HttpResponseReader();
        body.reset();
        socket = std::make_unique<PacSocket>();
        socket->setProxy(QNetworkProxy::NoProxy);
        PacSocket *raw = socket.get();
        const bool tls = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        const auto send = [this, raw] {
            QByteArray target = url.path(QUrl::FullyEncoded).toLatin1();
            if (target.isEmpty())
                target = "/";
            if (url.hasQuery())
                target += '?' + url.query(QUrl::FullyEncoded).toLatin1();
            QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
            if (host.contains(':'))
                host = '[' + host + ']'; // an IPv6 literal
            if (url.port() > 0)
                host += ':' + QByteArray::number(url.port());
            raw->write("GET " + target + " HTTP/1.1\r\nHost: " + host
                       + "\r\nUser-Agent: vpncheckup\r\nAccept: */*\r\nConnection: close\r\n\r\n");
        };
#if QT_CONFIG(ssl)
        QObject::connect(raw, tls ? &QSslSocket::encrypted : &QSslSocket::connected, raw, send);
#else
        if (tls) {
            finish(QStringLiteral("cannot fetch %1: this build speaks no TLS").arg(where()));
            ended();
            return;
        }
        QObject::connect(raw, &QTcpSocket::connected, raw, send);
#endif
        QObject::connect(raw, &QTcpSocket::readyRead, raw, [this, raw, ended] { take(raw->readAll(), ended); });
        QObject::connect(raw, &QTcpSocket::disconnected, raw, [this, raw, ended] {
            take(raw->readAll(), ended);
            if (done)
                return;
            if (!head.finished())
                finish(QStringLiteral("%1 closed the connection without an answer").arg(where()));
            else if (body && body->closed() == proxyhttp::HttpBodyDrain::State::Done)
                succeed();
            else
                finish(QStringLiteral("%1: the download ended early (%2 bytes came)")
                           .arg(where())
                           .arg(body ? body->body().size() : 0));
            ended();
        });
        QObject::connect(raw, &QTcpSocket::errorOccurred, raw, [this, raw, ended](QAbstractSocket::SocketError e) {
            if (done || e == QAbstractSocket::RemoteHostClosedError)
                return;
            finish(QStringLiteral("cannot fetch %1: %2").arg(where(), shown(raw->errorString())));
            ended();
        });
        const quint16 port = quint16(url.port(tls ? 443 : 80));
#if QT_CONFIG(ssl)
        if (tls) {
            raw->connectToHostEncrypted(url.host(), port);
            return;
        }
#endif
        raw->connectToHost(url.host(), port);
    }

    template <typename Ended>
    void take(const QByteArray &bytes, Ended ended)
    {
        if (done || bytes.isEmpty())
            return;
        QByteArray rest = bytes;
        if (!head.finished()) {
            head.feed(rest);
            if (!head.finished())
                return;
            if (head.failed()) {
                finish(QStringLiteral("%1 answered what is no HTTP answer: %2").arg(where(), head.error()));
                ended();
                return;
            }
            const int status = head.statusCode();
            const QByteArray location = head.values("Location").value(0);
            if (status >= 300 && status < 400 && !location.isEmpty() && redirects < kMaxRedirects) {
                const QUrl next = url.resolved(QUrl::fromEncoded(location.trimmed()));
                // A script fetched over https never comes from plain http.
                if (next.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
                    && (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                        || next.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0)) {
                    finish(QStringLiteral("%1 redirects to %2, which is not allowed from there")
                               .arg(where(), shown(next.toString())));
                    ended();
                    return;
                }
                // The old socket is inside its own signal here: it is kept
                // until the download ends, not deleted under its handler.
                QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
                socket->abort();
                retired.push_back(std::move(socket));
                url = next;
                ++redirects;
                start(ended);
                return;
            }
            if (status != 200) {
                finish(QStringLiteral("%1 answered HTTP %2").arg(where()).arg(status));
                ended();
                return;
            }
            body = std::make_unique<proxyhttp::HttpBodyDrain>(proxyhttp::bodyLengthOf(head), true);
            rest = head.leftover();
        }
        switch (body->feed(rest)) {
        case proxyhttp::HttpBodyDrain::State::Draining:
            return;
        case proxyhttp::HttpBodyDrain::State::Done:
            succeed();
            break;
        case proxyhttp::HttpBodyDrain::State::TooLarge:
            finish(QStringLiteral("%1 is larger than %2 bytes").arg(where()).arg(PacFrame::kMaxScriptBytes));
            break;
        case proxyhttp::HttpBodyDrain::State::Malformed:
            finish(QStringLiteral("%1 sent a body whose length cannot be read").arg(where()));
            break;
        }
        ended();
    }
};

// Downloads every URL at once and returns them once `decided` says the
// answer is known, every download has ended, or its time or the budget is
// spent.
template <typename Decided>
std::vector<std::unique_ptr<Download>> downloadAll(const QStringList &urls, const DiscoveryBudget &budget,
                                                   Decided decided)
{
    std::vector<std::unique_ptr<Download>> downloads;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    const auto check = [&] {
        bool allDone = true;
        for (auto &d : downloads) {
            if (!d->done && (budget.spent() || clock.elapsed() >= ProbeWaits::kPacFetchMs)) {
                d->finish(budget.spent() ? budget.spentText()
                                         : QStringLiteral("no answer from %1 within %2 ms")
                                               .arg(d->where())
                                               .arg(ProbeWaits::kPacFetchMs));
            }
            allDone = allDone && d->done;
        }
        if (allDone || decided(downloads))
            loop.quit();
    };
    for (const QString &url : urls) {
        auto d = std::make_unique<Download>();
        d->location = url;
        d->url = QUrl(url);
        downloads.push_back(std::move(d));
    }
    for (auto &d : downloads)
        d->start([&loop, &check] { QTimer::singleShot(0, &loop, check); });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, check);
    poll.start(DiscoveryBudget::kPollMs);
    QTimer::singleShot(0, &loop, check);
    loop.exec();
    // What is still running is cut off now and counts as not found.
    for (auto &d : downloads) {
        if (!d->done)
            d->finish(budget.spentText());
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
    Fetched out = downloads.front()->result;
    if (!out.ok && out.error.isEmpty())
        out.error = budget.spentText();
    return out;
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
