#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

#include "common/ResultStatus.h"

class TForm_Main;

// Drives the real main window the way a technician does: settings from an
// INI file, the proxy and NTP fields typed in, "Check all ports" ticked or
// not, a click on "Start Checkup", then the rows of the result list and the
// summary box once the run has ended.
namespace vce2 {

using Row = ResultRow;

// An expected row. In `text`, "{t}" stands for a whole number of
// milliseconds and a trailing "{*}" for any rest of the line.
struct Expect
{
    int status;
    QString text;
};

bool matches(const Expect &expected, const Row &actual);
// Empty when the lists match; otherwise both lists side by side.
QString compare(const QList<Expect> &expected, const QList<Row> &actual);

struct CheckupSettings
{
    QString vpnServerName;
    QString vpnServerIp;
    QString checkServerName;
    QString checkServerIp;
    QString portalName = QStringLiteral("E2E Portal");
    QString ntpHost;
    bool allPorts = false;
    bool fast = false; // Settings -> Fast checkup (all probes at once)
    bool useProxy = false;
    QString proxyName;
    QString proxyPort;
    QString proxyUser;
    QString proxyPassword;
};

// The test network's settings: names that resolve through the hosts file.
CheckupSettings testNetworkSettings();

class WindowDriver
{
public:
    WindowDriver();
    ~WindowDriver();

    // Writes the INI, creates the window, fills in the fields.
    bool open(const CheckupSettings &settings);
    TForm_Main *window() const { return m_window.get(); }

    // Clicks "Start Checkup". Actions during the run must be scheduled
    // before: they run inside the run's own event processing, `delayMs`
    // after a row starting with `rowPrefix` was added, or after the click.
    void start();
    void onRow(const QString &rowPrefix, int delayMs, std::function<void()> action);
    void after(int delayMs, std::function<void()> action);
    void clickCancel();

    // Waits for runEnded; false when the budget runs out first. *elapsedMs:
    // from the click on "Start Checkup" to the end of the run.
    bool waitForEnd(int budgetMs, qint64 *elapsedMs = nullptr);

    QList<Row> lines() const;
    QList<Row> summary() const;
    bool idle() const; // Start enabled, Cancel disabled, default cursor

private:
    QTemporaryDir m_dir;
    std::unique_ptr<TForm_Main> m_window;
    QElapsedTimer m_clock;
};

} // namespace vce2
