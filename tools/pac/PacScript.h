#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

#include "codec/PacFrame.h"
#include "common/ProbeWaits.h"

// Runs a proxy auto-config script's FindProxyForURL(url, host) inside Qt's
// JavaScript engine (QJSEngine, without its extensions: no console, no
// XMLHttpRequest, no import, no file or network access of any kind). The
// script sees only the standard PAC helpers; the only thing they do outside
// the engine is a name lookup (dnsResolve, isResolvable, isInNet) and reading
// this computer's address (myIpAddress).
//
// Bounds: a script over kMaxScriptBytes is refused before it runs; the
// script's top level and each FindProxyForURL call end after kEvaluationMs
// (a watchdog thread interrupts the engine), or as soon as this process holds
// kMaxMemoryGrowthBytes more than when the run started; a name lookup waits
// at most what is left of that time.
class PacScript
{
public:
    static constexpr qsizetype kMaxScriptBytes = PacFrame::kMaxScriptBytes;
    static constexpr int kEvaluationMs = ProbeWaits::kPacEvaluationMs;
    // How much more memory this process may hold while a script runs (Linux,
    // where the watchdog reads it); QJSEngine itself has no heap limit.
    static constexpr qint64 kMaxMemoryGrowthBytes = PacFrame::kMaxGrowthBytes;

    struct Outcome
    {
        bool ok = false;
        QString answer;           // FindProxyForURL's return value
        QString error;            // why there is none: refused, thrown, interrupted, not a string
        bool interrupted = false; // it ran into a bound
        bool outOfMemory = false; // that bound was the memory bound
    };

    PacScript();
    ~PacScript();
    PacScript(const PacScript &) = delete;
    PacScript &operator=(const PacScript &) = delete;

    // Loads the script (runs its top level). False: error() says why.
    bool load(const QByteArray &script);
    QString error() const { return m_error; }
    bool interrupted() const { return m_interrupted; }
    bool outOfMemory() const { return m_outOfMemory; }
    // One evaluation, as a browser or VPN client makes it for a request to
    // `url` (the host is the URL's host).
    Outcome findProxy(const QString &url, const QString &host);

    // Seams for tests: the name lookup (an IPv4 address in dotted form,
    // empty when the name does not resolve) and this computer's address.
    std::function<QString(const QString &name, int waitMs)> resolve;
    std::function<QString()> myAddress;

private:
    struct Private;
    Private *d;
    QString m_error;
    bool m_interrupted = false;
    bool m_outOfMemory = false;
};
