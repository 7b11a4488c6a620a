#include "tools/pac/PacScript.h"

#include "tools/pac/PacHelpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QJSEngine>
#include <QJSValue>
#include <QNetworkInterface>
#include <QObject>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifdef Q_OS_LINUX
#include <unistd.h>
#endif

namespace {

// This process's resident memory in bytes, 0 where it cannot be read.
qint64 residentBytes()
{
#ifdef Q_OS_LINUX
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * ::sysconf(_SC_PAGESIZE) : 0;
#else
    return 0;
#endif
}

// Interrupts the engine once `ms` have passed, or once this process holds
// more than `maxGrowth` bytes more than when it started watching (looked at
// every kMemoryTickMs), unless it is destroyed first.
class Watchdog
{
public:
    enum class Cause { None, Time, Memory };
    static constexpr int kMemoryTickMs = 5;

    Watchdog(QJSEngine *engine, int ms, qint64 maxGrowth)
        : m_thread([this, engine, ms, maxGrowth] {
              const qint64 base = residentBytes();
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
              std::unique_lock<std::mutex> lock(m_mutex);
              while (!m_done) {
                  const auto next = std::min(deadline, std::chrono::steady_clock::now()
                                                           + std::chrono::milliseconds(kMemoryTickMs));
                  if (m_cv.wait_until(lock, next, [this] { return m_done; }))
                      return;
                  if (std::chrono::steady_clock::now() >= deadline) {
                      m_cause = Cause::Time;
                      engine->setInterrupted(true);
                      return;
                  }
                  if (base > 0 && residentBytes() - base > maxGrowth) {
                      m_cause = Cause::Memory;
                      engine->setInterrupted(true);
                      return;
                  }
              }
          })
    {}
    ~Watchdog() { stop(); }
    // Ends the watch; what interrupted the engine, if anything did.
    Cause stop()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        return m_cause;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_done = false;
    Cause m_cause = Cause::None;
    std::thread m_thread; // last: starts once the members it uses exist
};

// A name lookup that gives up after `waitMs`: the system resolver cannot be
// cancelled, so a late lookup finishes on its own thread and is dropped.
QString lookUpIpv4(const QString &name, int waitMs)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        QString address;
    };
    auto shared = std::make_shared<Shared>();
    std::thread([shared, name] {
        QString found;
        for (const QHostAddress &a : QHostInfo::fromName(name).addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                found = a.toString();
                break;
            }
        }
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->address = found;
        shared->done = true;
        shared->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(shared->mutex);
    shared->cv.wait_for(lock, std::chrono::milliseconds(qMax(0, waitMs)), [&shared] { return shared->done; });
    return shared->done ? shared->address : QString();
}

QString firstOwnIpv4()
{
    for (const QNetworkInterface &i : QNetworkInterface::allInterfaces()) {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

} // namespace

// What the helpers may ask of this program: a name lookup and this
// computer's address, nothing else.
class PacHost : public QObject
{
    Q_OBJECT
public:
    PacScript *script = nullptr;
    QElapsedTimer *clock = nullptr;

    Q_INVOKABLE QString dnsResolve(const QString &name)
    {
        const QHostAddress literal(name);
        if (literal.protocol() == QAbstractSocket::IPv4Protocol)
            return literal.toString();
        const int left = PacScript::kEvaluationMs - int(clock->elapsed());
        if (left <= 0 || name.isEmpty())
            return {};
        return script->resolve ? script->resolve(name, left) : lookUpIpv4(name, left);
    }
    Q_INVOKABLE QString myIpAddress() { return script->myAddress ? script->myAddress() : firstOwnIpv4(); }
};

struct PacScript::Private
{
    QJSEngine engine;
    PacHost *host = nullptr; // owned by the engine's JavaScript object
    QElapsedTimer clock;
    QJSValue find;

    // Runs `call` under the watchdog; the error text when it failed.
    template <typename Call>
    QString bounded(QJSValue *result, Call call, bool *interrupted, bool *outOfMemory)
    {
        *interrupted = false;
        *outOfMemory = false;
        engine.setInterrupted(false);
        clock.start();
        Watchdog watchdog(&engine, kEvaluationMs, kMaxMemoryGrowthBytes);
        *result = call();
        const Watchdog::Cause cause = watchdog.stop();
        if (engine.isInterrupted()) {
            engine.setInterrupted(false);
            *interrupted = true;
            *result = QJSValue();
            // What the script piled up goes before anything else runs.
            engine.collectGarbage();
            *outOfMemory = cause == Watchdog::Cause::Memory;
            if (*outOfMemory)
                return QStringLiteral("the script took more than %1 MiB of memory")
                    .arg(kMaxMemoryGrowthBytes / (1024 * 1024));
            return QStringLiteral("the script did not end within %1 ms").arg(kEvaluationMs);
        }
        if (result->isError())
            return QStringLiteral("the script raised %1 (line %2)")
                .arg(result->toString().left(200))
                .arg(result->property(QStringLiteral("lineNumber")).toInt());
        return {};
    }
};

PacScript::PacScript() : d(new Private)
{
    d->host = new PacHost;
    d->host->script = this;
    d->host->clock = &d->clock;
    QJSValue hostObject = d->engine.newQObject(d->host); // the engine owns it
    QJSValue install = d->engine.evaluate(PacHelpers::source(), QStringLiteral("pac-helpers.js"));
    if (install.isCallable())
        install.call({d->engine.globalObject(), hostObject});
    else
        m_error = QStringLiteral("the PAC helpers did not load: ") + install.toString();
}

PacScript::~PacScript()
{
    delete d;
}

bool PacScript::load(const QByteArray &script)
{
    if (!m_error.isEmpty())
        return false;
    if (script.size() > kMaxScriptBytes) {
        m_error = QStringLiteral("the script has %1 bytes, more than the %2 bytes this program runs")
                      .arg(script.size())
                      .arg(kMaxScriptBytes);
        return false;
    }
    const QString text = QString::fromUtf8(script);
    QJSValue result;
    m_error = d->bounded(
        &result, [&] { return d->engine.evaluate(text, QStringLiteral("proxy.pac")); }, &m_interrupted, &m_outOfMemory);
    if (!m_error.isEmpty())
        return false;
    d->find = d->engine.globalObject().property(QStringLiteral("FindProxyForURL"));
    if (!d->find.isCallable()) {
        m_error = QStringLiteral("the script defines no function FindProxyForURL");
        return false;
    }
    return true;
}

PacScript::Outcome PacScript::findProxy(const QString &url, const QString &host)
{
    Outcome out;
    if (!d->find.isCallable()) {
        out.error = m_error.isEmpty() ? QStringLiteral("no script loaded") : m_error;
        return out;
    }
    QJSValue result;
    out.error = d->bounded(
        &result,
        [&] {
            return d->find.call({QJSValue(url), QJSValue(host)});
        },
        &out.interrupted, &out.outOfMemory);
    if (!out.error.isEmpty())
        return out;
    if (!result.isString()) {
        out.error = QStringLiteral("FindProxyForURL returned no text (%1)").arg(result.toString().left(80));
        return out;
    }
    out.answer = result.toString();
    out.ok = true;
    return out;
}

#include "PacScript.moc"
