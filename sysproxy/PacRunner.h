#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

#include "codec/PacFrame.h"
#include "sysproxy/DiscoveryBudget.h"

class QProcess;

// Runs a proxy auto-config script in the helper program (vpncheckup-pac),
// never in this process: the helper starts with an empty environment, no
// core file and a processor-time cap, caps its own address space before the
// script runs, and is killed when an evaluation runs past
// ProbeWaits::kPacEvaluationMs or the look-up's budget is spent. A crash, a
// kill or a limit is an outcome with its cause in plain words; once the
// helper has ended, every later evaluation fails with the same cause.
class PacRunner
{
public:
    struct Outcome
    {
        bool ok = false;
        QString answer; // FindProxyForURL's return value
        QString error;  // why there is none
    };

    // `helperPath` empty: defaultHelperPath().
    explicit PacRunner(const QString &helperPath = QString());
    ~PacRunner();
    PacRunner(const PacRunner &) = delete;
    PacRunner &operator=(const PacRunner &) = delete;

    // Starts the helper and runs the script's top level. False: error().
    bool load(const QByteArray &script, const DiscoveryBudget &budget);
    QString error() const { return m_error; }
    // One evaluation for a request to `url`.
    Outcome findProxy(const QString &url, const QString &host, const DiscoveryBudget &budget);

    // The helper beside this program, else where this build put it; empty
    // where this build has none.
    static QString defaultHelperPath();

private:
    // Waits for the helper's next record within `boundMs` and the budget; on
    // anything else m_error says why (`overText` past the bound) and the
    // helper is gone.
    bool awaitRecord(const DiscoveryBudget &budget, int boundMs, const QString &overText, PacFrame::Tag *tag,
                     QByteArray *payload);
    // The same within an evaluation's bound.
    bool awaitEvaluation(const DiscoveryBudget &budget, PacFrame::Tag *tag, QByteArray *payload);
    bool send(const QByteArray &record);
    void endHelper();

    QString m_helperPath;
    std::unique_ptr<QProcess> m_process;
    PacFrame::Reader m_reader;
    QString m_error;
};
