#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "common/FirewallRules.h"
#include "common/LineOutcome.h"
#include "common/ResultStatus.h"
#include "tools/cli/CheckupSettings.h"

namespace commandline {

// A ResultStatus, the line's text and why the probe decided so.
struct ResultLine
{
    ResultStatus status = ResultStatus::Failed;
    QString text;
    LineOutcome why;
};

struct SummaryRowState
{
    QString caption;
    ResultStatus status = ResultStatus::None; // None: the row carries no verdict
    bool notReached = false;                  // the run ended before it wrote this verdict (status -1)
};

// Everything a run leaves for the output: what was asked, what came back.
// Never holds the proxy password.
struct RunRecord
{
    CheckupSettings settings;
    bool allPorts = false;
    bool useProxy = false;
    QString proxyHost;
    QString proxyPort;
    QString proxyUser; // empty: no authentication
    // --proxy auto or --pac: the proxy above is the one this computer uses,
    // found before the run; pacLocation is --pac's URL or file, else empty.
    bool proxyAuto = false;
    QString pacLocation;
    // The proxy found was named by the network (WPAD, a PAC over plain
    // HTTP): where it came from; empty otherwise.
    QString proxyNetworkSource;
    QString ntpHost;      // as the NTP host field held it
    bool gateway = false; // the VPN gateway probes ran too
    QString ovpnProfile;  // the OpenVPN profile they read; empty: none

    QDateTime started;
    qint64 durationMs = 0;
    QList<ResultLine> lines;
    QList<SummaryRowState> summary;
    int interruptSignal = 0; // SIGINT or SIGTERM that cancelled the run, else 0
    QStringList errors;      // texts the window would have shown in its error box
    QString reportPath;
    bool reportSaved = false;
};

// "openvpn", "ipsec", "portal": the verdict rows' names in JSON and metrics.
QString verdictName(int row);

// An interrupted run rates only what it reached. The sequences mark their
// verdict rows failed as they start and write the verdict lines together at
// the end, in row order: the rows beyond the verdict lines written lose
// their status and are marked not reached.
void markVerdictsNotReached(QList<SummaryRowState> *rows, const QList<ResultLine> &lines);

// "failed", "passed", "in-progress", "notice"; empty for anything else.
QString statusName(ResultStatus status);
// "[FAIL]", "[PASS]", "[....]", "[NOTE]": all six columns wide, so texts align.
QString statusTag(ResultStatus status);

// Colour only for a terminal, and never when NO_COLOR is present and not
// empty (no-color.org) or the terminal says it is dumb.
bool colourWanted(bool stdoutIsTerminal, const QByteArray &noColor, bool noColorSet, const QByteArray &term);

// One result line as printed, with its newline.
QByteArray plainLine(ResultStatus status, const QString &text, bool colour);
// "  why: <reason> (<detail>) after N ms" under a failed line, dimmed on a
// terminal, with its newline.
QByteArray whyLine(const LineOutcome &why, bool colour);
// "  advice: <what it means> <what to ask for>" under the why line, dimmed
// on a terminal, with its newline; empty for a code without advice.
QByteArray adviceLine(const LineOutcome &why, bool colour);
// The summary box: a heading and one line per row that shows something.
QByteArray plainSummary(const QList<SummaryRowState> &rows, bool colour);

QJsonObject settingsJson(const RunRecord &record);
// One result line as JSON: status, code and text, then the outcome's fields.
QJsonObject lineJson(const ResultLine &line);
QJsonObject runJson(const RunRecord &record);
// The firewall rules the portal needs, with this run's state of each.
QList<FirewallRule> rulesOf(const RunRecord &record);
QJsonArray rulesJson(const QList<FirewallRule> &rules);

// 0 when every row that carries a verdict passed, 1 when one failed or none
// carries a verdict (nothing was rated).
int verdictExitStatus(const QList<SummaryRowState> &rows);

} // namespace commandline
