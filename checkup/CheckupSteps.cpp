// What the two checkup sequences share: the cancel check, the proxy steps,
// the port lists and the summary rows.
#include "CheckupEngine.h"

#include "CheckupOutputs.h"
#include "ResultStatus.h"
#include "net/THttpCli.h"
#include "net/TPing.h"

const QString CheckupEngine::kCanceledByUser = QStringLiteral("Checkup was canceled by the User");

bool CheckupEngine::CancelCheck()
{
    if (!CancelRequested)
        return false;
    addLine(StatusNotice, kCanceledByUser, CanceledOutcome());
    return true;
}

void CheckupEngine::AppendPort(QString &list, const QString &first, const QString &otherwise)
{
    list += list.isEmpty() ? first : otherwise;
}

void CheckupEngine::RunProxyProbe(int port, const QString &target, bool &portalOk, QString &portalPorts)
{
    const QString n = QString::number(port);
    const bool completed = ProbeProxyTunnel(port, target);
    const bool passed = ProxyProbePassed(completed);
    const LineOutcome why = ProxyProbeOutcome(target, port, passed, ProbeStarted);
    if (passed) {
        addLine(StatusPassed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n
                    + QStringLiteral(" via Proxy (") + m_settings.PortalName + QStringLiteral("). Pakettime = ")
                    + PacketTimeText() + QStringLiteral(" ms"),
                why);
        portalOk = true;
        // The second form ends with a blank; the first does not.
        AppendPort(portalPorts, QStringLiteral("TCP(%1) via Proxy").arg(n),
                   QStringLiteral(", TCP(%1) via Proxy ").arg(n));
    } else {
        addLine(StatusFailed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n
                    + QStringLiteral(" via Proxy. (") + HttpCli1->ReasonPhrase() + QStringLiteral(" - ")
                    + QString::number(HttpCli1->StatusCode()) + u')',
                why);
    }
}

void CheckupEngine::RecordTcpProbe(bool passed, const QString &target, int port, bool &portalOk, QString &portalPorts)
{
    const QString n = QString::number(port);
    const LineOutcome why = TcpProbeOutcome(target, port, passed, ProbeStarted, ProbeExpecting);
    if (passed) {
        addLine(StatusPassed,
                QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n + QStringLiteral(" (")
                    + m_settings.PortalName + QStringLiteral("). Pakettime = ") + PacketTimeText()
                    + QStringLiteral(" ms"),
                why);
        portalOk = true;
        AppendPort(portalPorts, QStringLiteral("TCP(%1)").arg(n), QStringLiteral(", TCP(%1)").arg(n));
    } else {
        addLine(StatusFailed, QStringLiteral("TCP Connection to ") + target + QStringLiteral(" Port ") + n, why);
    }
}

bool CheckupEngine::RunProxyProbes(const QString &target, bool &portalOk, QString &portalPorts)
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

// The steps both sequences end with before their verdicts: the tunnels, when
// "use a Proxy" is ticked, then the NTP query; false when a cancel ended the run.
bool CheckupEngine::RunProxyAndNtpSteps(const QString &target, bool &portalOk, QString &portalPorts)
{
    if (!RunProxyProbes(target, portalOk, portalPorts))
        return false;
    ProbeNtp();
    return !CancelCheck();
}

void CheckupEngine::WritePortalVerdict(bool portalOk, const QString &portalPorts)
{
    if (portalOk) {
        m_outputs.SetSummaryImage(SummaryRowPortal, StatusPassed);
        addLine(StatusPassed,
                QStringLiteral("You are able to establish a ") + m_settings.PortalName
                    + QStringLiteral(" connection through the checked ports ") + portalPorts,
                PlainOutcome(QStringLiteral("verdict"), QStringLiteral("passed"), portalPorts.trimmed()));
    } else {
        addLine(StatusFailed,
                QStringLiteral("You are NOT able to establish a ") + m_settings.PortalName
                    + QStringLiteral(" connection. Make sure one of the port should be OK in that checkup."),
                PlainOutcome(QStringLiteral("verdict"), QStringLiteral("failed"),
                             useProxy() ? QStringLiteral("no tunnel through the proxy to TCP 1194, 80 or 443")
                                        : QStringLiteral("none of TCP 80, 443 and 1194 passed")));
    }
}

LineOutcome CheckupEngine::CanceledOutcome()
{
    return PlainOutcome(QStringLiteral("notice"), QStringLiteral("canceled"), QStringLiteral("cancelled by the user"));
}

void CheckupEngine::ReportLookup(const QString &name)
{
    if (DnsState == 1)
        addLine(StatusPassed,
                QStringLiteral("Success DNS Lookup (") + name + u'/' + PingCheck->ResolvedAddress() + u')',
                LookupOutcome(name));
    else
        addLine(StatusFailed,
                QStringLiteral("Failure DNS Lookup for ") + name + QStringLiteral(". (Error=")
                    + QString::number(DnsError) + u')',
                LookupOutcome(name));
}
