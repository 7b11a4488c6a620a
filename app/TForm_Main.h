#pragma once

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "checkup/CheckupInputs.h"
#include "checkup/CheckupOutputs.h"
#include "common/FirewallRules.h"
#include "common/ReportText.h"
#include "common/ResultStatus.h"

class CheckupEngine;
class TTimer;
class TForm_Report;
class QTreeWidget;
class QDialog;
class QFileDialog;
class QInputDialog;
class QMessageBox;
class ProxyDiscovery;
class QTreeWidgetItem;

namespace Ui {
class TForm_Main;
}

// The main window: its controls, the handlers of its buttons and menu, and
// the binding of those controls to the checkup engine, which reads the
// proxy and NTP fields through CheckupInputs and writes the result list and
// the summary box through CheckupOutputs.
class TForm_Main : public QMainWindow, private CheckupInputs, private CheckupOutputs
{
    Q_OBJECT

public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // The report window, created hidden at start-up and reused by every
    // report; the window does not own it.
    void setReportWindow(TForm_Report *form) { Form_Report = form; }
    TForm_Report *reportWindow() const { return Form_Report; }

    // Reads the settings from another INI file (tests); must be set before the
    // window is created.
    static void setIniPathOverride(const QString &path);

    // The rows of a result list as its text column and ResultStatus show them.
    static QList<ResultRow> rowsOf(const QTreeWidget *list, int textColumn);

    // A line appended to the result list LV, with why the probe decided so
    // (the row's tooltip; the status bar shows it while the row is selected);
    // a summary row's caption and image.
    void AddResult(ResultStatus status, const QString &text, const LineOutcome &why) override;
    void AddResult(ResultStatus status, const QString &text) { AddResult(status, text, LineOutcome{}); }
    // Why a row of LV says what it says; empty for rows without a reason.
    static LineOutcome outcomeOf(const QTreeWidgetItem *item);
    // A row's tooltip: the advice's sentence and next step, then the reason
    // code and its facts (LineOutcome::description). Empty without a reason.
    static QString tooltipOf(const LineOutcome &why);
    // The status bar for the selected row: the advice, then the reason's summary.
    static QString statusTextOf(const LineOutcome &why);
    // The status bar after a sequential run whose lines waited out their
    // time-outs one after the other: that "Fast checkup" waits for them
    // together. Empty when fewer than two lines met silence.
    static QString fastCheckupHint(const QList<LineOutcome> &run);
    // The line a summary row (SummaryRow) speaks for: the run's verdict line
    // of OpenVPN, IPSec or the portal; nullptr before there is one.
    QTreeWidgetItem *verdictLineOf(int summaryRow) const;
    // The firewall rules from the settings, the NTP and proxy fields and the
    // rows of LV as they are now.
    QList<FirewallRule> firewallRules() const;
    void SetSummaryRow(int row, ResultStatus image, const QString &caption) override;
    void SetSummaryImage(int row, ResultStatus image) override;

    // Event handlers (the form designer's names).
    void BtnCheckupClick();
    void BtnCancelCheckClick();
    void BtnReportClick();
    void TimerPingTimer();
    void ovpnprofileClick();
    void usesystemproxyClick();
    void usepacfileClick();
    void close1Click();
    void firewallrulesClick();

    // The OpenVPN profile the gateway probes read (the INI's at start-up);
    // its path shows in the menu item. Never stored.
    QString ovpnProfile() const { return m_ovpnProfile; }
    void setOvpnProfile(const QString &path);
    // Tests answer the profile's file dialog here instead of a person.
    void setProfileChooser(std::function<void(QFileDialog &)> chooser) { m_profileChooser = std::move(chooser); }
    // Starts the look-up of the proxy this computer uses for the probed
    // server (from `pacLocation`, a PAC URL or file, when given), off the
    // user-interface thread: "Cancel Checkup" ends it. Once it is over it
    // fills "Proxyname" and "Port" and selects "use a Proxy", or selects no
    // proxy when the computer goes direct; the status bar says what was
    // found. Nothing is stored.
    void applySystemProxy(const QString &pacLocation);
    bool proxyLookUpRunning() const;
    // Why the chosen checkup cannot start with the settings read; empty: it can.
    QString settingsMissing() const;
    // Whether a tunnel request now carries the user name and password of the
    // proxy fields: not to a proxy the network named, unless allowed.
    bool sendsProxyCredentials() const;
    // Tests answer the question whether credentials may go to a proxy that
    // the network named, instead of a person.
    void setConsentAnswerer(std::function<void(QMessageBox &)> answerer) { m_consentAnswerer = std::move(answerer); }
    // Tests answer the PAC dialog here instead of a person.
    void setPacChooser(std::function<void(QInputDialog &)> chooser) { m_pacChooser = std::move(chooser); }
    // Tests look at the firewall rules' window here instead of a person.
    void setRulesViewer(std::function<void(QDialog &)> viewer) { m_rulesViewer = std::move(viewer); }

    // The engine behind the window: settings, probes and sequences.
    CheckupEngine &engine() const { return *m_engine; }

signals:
    // After EndRun: the run is over, however it ended.
    void runEnded();
    // A row was appended to LV.
    void resultAdded(ResultStatus status, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    static QString &iniPathOverride();
    static QString iniPath();
    void setupControls();
    void placeLogo();
    void FormCreate();
    // The line of LV that the details pane and the status bar speak of: the
    // selected row, or the verdict line of the selected summary row.
    QTreeWidgetItem *selectedLine() const;
    void showSelectedLine();

    // CheckupInputs: the controls, read when the engine asks.
    RunRequest request() const override;

    // CheckupOutputs: the end of a run.
    void EndRun() override;

    // What "Report" reads from the window: the rows of LV and the proxy fields.

    Ui::TForm_Main *ui;
    QString m_settingsError;        // read with the settings, shown by FormCreate
    QStringList m_settingsWarnings; // likewise: what the file holds that the program does not know
    QString m_iniPath;              // the settings file read (or looked for) at start-up
    TForm_Report *Form_Report = nullptr;
    std::unique_ptr<CheckupEngine> m_engine;
    std::unique_ptr<TTimer> TimerPing;
    bool m_busyCursor = false;
    bool m_running = false;
    bool m_closeAfterRun = false;
    bool m_runIsFast = false; // how the run that is going on (or ended last) was started
    QString m_runHint;        // what the status bar says after the last run while no reason is selected
    QString m_ovpnProfile;
    std::function<void(QFileDialog &)> m_profileChooser;
    std::function<void(QInputDialog &)> m_pacChooser;
    QString m_pacLocation; // the latest PAC typed into the dialog, offered again
    std::function<void(QDialog &)> m_rulesViewer;
    // The look-up of this computer's proxy, while it runs.
    std::unique_ptr<ProxyDiscovery> m_discovery;
    // The proxy that the last look-up found where the network named it
    // (WPAD, a PAC over plain HTTP), "host:port", with where it came from;
    // whether the user was asked to send credentials to it, and the answer.
    QString m_networkProxy;
    QString m_networkProxySource;
    bool m_consentAsked = false;
    bool m_withholdCredentials = false;
    std::function<void(QMessageBox &)> m_consentAnswerer;
    void proxyLookUpEnded();
    // Before a run: asks once whether the user's credentials may go to a
    // proxy that the network named, when they would.
    void askForProxyConsent();
    bool usesNetworkProxy() const;
};
