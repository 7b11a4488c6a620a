#include "sysproxy/PacSource.h"

#include "checkup/ProbeWaits.h"
#include "sysproxy/PacScript.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>

namespace PacSource {

namespace {

Fetched readFile(const QString &path)
{
    Fetched out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return out;
    }
    out.script = file.read(PacScript::kMaxScriptBytes + 1);
    if (out.script.size() > PacScript::kMaxScriptBytes) {
        out.script.clear();
        out.error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(PacScript::kMaxScriptBytes);
        return out;
    }
    out.ok = true;
    return out;
}

} // namespace

bool isUrl(const QString &location)
{
    const QString scheme = QUrl(location).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

Fetched fetch(const QString &location)
{
    const QUrl url(location);
    if (url.scheme().compare(QLatin1String("file"), Qt::CaseInsensitive) == 0)
        return readFile(url.toLocalFile());
    if (!isUrl(location))
        return readFile(location);

    Fetched out;
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(3);
    QNetworkReply *reply = manager.get(request);
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    bool tooLarge = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, &loop, [&](qint64 received, qint64 total) {
        if (received > PacScript::kMaxScriptBytes || total > PacScript::kMaxScriptBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(ProbeWaits::kPacFetchMs);
    if (!reply->isFinished())
        loop.exec();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (tooLarge) {
        out.error = QStringLiteral("%1 is larger than %2 bytes").arg(location).arg(PacScript::kMaxScriptBytes);
    } else if (timedOut) {
        out.error = QStringLiteral("no answer from %1 within %2 ms").arg(location).arg(ProbeWaits::kPacFetchMs);
    } else if (reply->error() != QNetworkReply::NoError && status == 0) {
        out.error = QStringLiteral("cannot fetch %1: %2").arg(location, reply->errorString());
    } else if (status != 200) {
        out.error = QStringLiteral("%1 answered HTTP %2").arg(location).arg(status);
    } else {
        out.script = reply->readAll();
        if (out.script.size() > PacScript::kMaxScriptBytes) {
            out.script.clear();
            out.error = QStringLiteral("%1 is larger than %2 bytes").arg(location).arg(PacScript::kMaxScriptBytes);
        } else {
            out.ok = true;
        }
    }
    delete reply;
    return out;
}

} // namespace PacSource
