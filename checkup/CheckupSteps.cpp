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

QString TForm_Main::TcpSuccessLine(const QString &target, int port) const
{
    return QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + QString::number(port) +
           QStringLiteral(" (") + PortalName + QStringLiteral("). Pakettime = ") + PacketTimeText() +
           QStringLiteral(" ms");
}

QString TForm_Main::TcpFailureLine(const QString &target, int port)
{
    return QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + QString::number(port);
}

void TForm_Main::ReportLookup(const QString &name)
{
    if (DnsState == 1)
        AddResult(StatusPassed, QStringLiteral("Success DNS Lookup (") + name + u'/' + PingCheck->ResolvedAddress() + u')');
    else
        AddResult(StatusFailed, QStringLiteral("Failure DNS Lookup for ") + name + QStringLiteral(". (Error=") +
                                    QString::number(DnsError) + u')');
}
