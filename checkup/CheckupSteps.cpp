// What the two checkup sequences share: the cancel check, the proxy steps,
// the port lists and the summary rows.
#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include "net/THttpCli.h"
#include "net/TPing.h"

const QString TForm_Main::kCanceledByUser = QStringLiteral("Checkup was canceled by the User");

bool TForm_Main::CancelCheck()
{
    if (!CancelRequested)
        return false;
    AddResult(StatusNotice, kCanceledByUser);
    return true;
}

bool TForm_Main::useProxy() const
{
    return ui->Rbtnuseproxy->isChecked();
}

void TForm_Main::AppendPort(QString &list, const QString &first, const QString &otherwise)
{
    list += list.isEmpty() ? first : otherwise;
}

void TForm_Main::RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts)
{
    const QString n = QString::number(port);
    const bool completed = ProbeProxyTunnel(port, target);
    if (ProxyProbePassed(completed)) {
        AddResult(StatusPassed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n +
                                    QStringLiteral(" via Proxy (") + PortalName + QStringLiteral("). Pakettime = ") +
                                    PacketTimeText() + QStringLiteral(" ms"));
        portalOk = true;
        // The second form ends with a blank; the first does not.
        AppendPort(portalPorts, QStringLiteral("TCP(%1) via Proxy").arg(n), QStringLiteral(", TCP(%1) via Proxy ").arg(n));
    } else {
        AddResult(StatusFailed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n +
                                    QStringLiteral(" via Proxy. (") + HttpCli1->ReasonPhrase() + QStringLiteral(" - ") +
                                    QString::number(HttpCli1->StatusCode()) + u')');
    }
}

void TForm_Main::RecordTcpProbe(bool passed, const QString &target, int port, bool &portalOk, QString &portalPorts)
{
    const QString n = QString::number(port);
    if (passed) {
        AddResult(StatusPassed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n +
                                    QStringLiteral(" (") + PortalName + QStringLiteral("). Pakettime = ") +
                                    PacketTimeText() + QStringLiteral(" ms"));
        portalOk = true;
        AppendPort(portalPorts, QStringLiteral("TCP(%1)").arg(n), QStringLiteral(", TCP(%1)").arg(n));
    } else {
        AddResult(StatusFailed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n);
    }
}

bool TForm_Main::RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts)
{
    // "use a Proxy" is read again before each port; the cancel check runs
    // also when the probe did not.
    for (const int port : {1194, 80, 443}) {
        if (useProxy())
            RunProxyProbe(port, target, portalOk, portalPorts);
        if (CancelCheck())
            return false;
    }
    return true;
}

void TForm_Main::WritePortalVerdict(bool portalOk, const QString &portalPorts)
{
    if (portalOk) {
        SetSummaryImage(SummaryRowPortal, StatusPassed);
        AddResult(StatusPassed, QStringLiteral("You are able to establish a ") + PortalName +
                                    QStringLiteral(" connection through the checked ports ") + portalPorts);
    } else {
        AddResult(StatusFailed, QStringLiteral("You are NOT able to establish a ") + PortalName +
                                    QStringLiteral(" connection. Make sure one of the port should be OK in that checkup."));
    }
}

void TForm_Main::ReportLookup(const QString &name)
{
    if (DnsState == 1)
        AddResult(StatusPassed, QStringLiteral("Success DNS Lookup (") + name + u'/' + PingCheck->ResolvedAddress() + u')');
    else
        AddResult(StatusFailed, QStringLiteral("Failure DNS Lookup for ") + name + QStringLiteral(". (Error=") +
                                    QString::number(DnsError) + u')');
}
