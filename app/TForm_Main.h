#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QString>
#include <memory>

#include "ReportText.h"
#include "ResultStatus.h"

class TTimer;
class TWSocket;
class TPing;
class THttpCli;
class TIdSNTP;
class TIdIPAddrMon;
class TForm_Report;
class QListWidget;

namespace Ui {
class TForm_Main;
}

// The main window: controls, components, run state and the checkup logic.
// The probes (probes/) and the two sequences (checkup/) are methods of this
// class, spread over the rooms they belong to.
class TForm_Main : public QMainWindow
{
    Q_OBJECT
    friend class TForm_MainTest; // test programs define it to reach the probes

public:
    explicit TForm_Main(QWidget *parent = nullptr);
    ~TForm_Main() override;

    // The report window, created hidden at start-up and reused by every report.
    TForm_Report *Form_Report = nullptr;

    // Start-up (FormCreate): the INI path and the title follow the executable.
    static QString iniPathFor(const QString &executablePath);
    static QString titleFor(const QString &executablePath);
    // Reads the settings from another INI file (the command-line program's
    // --ini); must be set before the window is created.
    static void setIniPathOverride(const QString &path);
    static QIcon statusIcon(int status);

    Ui::TForm_Main *ui;

    // Event handlers (the form designer's names).
    void BtnCheckupClick();
    void BtnCancelCheckClick();
    void BtnReportClick();
    void TimerPingTimer();
    void allportsClick();
    void close1Click();

    void AddResult(int status, const QString &text);

    // What "Report" reads from the window: the rows of LV and the proxy fields.
    QList<ReportText::Row> reportRows() const;
    ReportText::Proxy reportProxy() const;

signals:
    // After EndRun: the run is over, however it ended.
    void runEnded();
    // A row was appended to LV.
    void resultAdded(int status, const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    static QString &iniPathOverride();
    void setupControls();
    void setupComponents();
    void placeLogo();
    void FormCreate();
    void EndRun();

    // Checkup sequences (checkup/).
    static const QString kCanceledByUser;
    void RunStandardCheckup();
    void RunFullPortCheckup();
    bool CancelCheck();
    bool useProxy() const;
    void RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts);
    void SetSummaryRow(int row, int image, const QString &caption);
    void SetSummaryImage(int row, int image);
    static void AppendPort(QString &list, const QString &first, const QString &otherwise);
    void WaitForLookup(const QString &name);
    void ReportLookup(const QString &name);
    void RecordTcpProbe(bool passed, const QString &target, int port, bool &portalOk, QString &portalPorts);
    bool RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts);
    void WritePortalVerdict(bool portalOk, const QString &portalPorts);

    // Probe socket and timing (probes/ProbeSocket.cpp).
    void WSocketDataAvailable(TWSocket *sender, quint16 errCode);
    void WSocketSessionConnected(TWSocket *sender, quint16 errCode);
    void WSocketSessionClosed(TWSocket *sender, quint16 errCode);
    void TimeroutTimer();
    void PrepareSocket(const QString &proto, bool lineMode, int port, const QString &address);
    void ArmTimeout();
    void DisarmTimeout();
    void PumpMessages();
    qint64 StartReading();
    void EndReading(qint64 start);
    QString PacketTimeText() const;

    // Name lookup and ping (probes/NameLookup.cpp).
    void PingCheckDnsLookupDone(TPing *sender, quint16 error);
    void PingCheckEchoRequest(TPing *sender, TPing *icmp);
    void PingCheckEchoReply(TPing *sender, TPing *icmp, int status);

    // Probes.
    bool ProbeOpenVpnTcp(int port, const QString &address);
    bool ProbeUdpEcho(int port, const QString &address);
    bool ProbeTcpEcho(int port, const QString &address);
    bool ProbeProxyTunnel(int port, const QString &address);
    bool ProxyProbePassed(bool completed) const;
    bool LatestReceiveHasPong() const;
    bool ProbeNtp();
    void ListLocalAddresses();

    // Settings (Part of start-up), read once.
    QString CheckServerIp;
    QString CheckServerName;
    QString VpnServerIp;
    QString VpnServerName;
    QString PortalName;

    // Run state.
    bool CancelRequested = false;
    bool m_busyCursor = false;
    bool TimedOut = false;

    // Probe socket state.
    std::unique_ptr<TWSocket> WSocket;
    char ReceiveBuffer[1024] = {};
    qint32 ReceivedCount = 0;
    bool Connected = false;
    std::unique_ptr<TTimer> Timerout;
    std::unique_ptr<TTimer> TimerPing;
    long double PacketTime = 0;
    qint64 CounterFrequency = 0;

    // Name lookup state.
    std::unique_ptr<TPing> PingCheck;
    qint32 DnsState = 0;
    qint32 DnsError = 0;

    std::unique_ptr<THttpCli> HttpCli1;
    std::unique_ptr<TIdSNTP> IdSNTP1;
    std::unique_ptr<TIdIPAddrMon> IdIPAddrMon1;
};
