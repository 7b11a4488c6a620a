// Will the user's HTTP proxy open a tunnel to the server on a TCP port?
#include "CheckupEngine.h"

#include "CheckupInputs.h"
#include "ScopeGuard.h"
#include "TTimer.h"
#include "net/SecretWipe.h"
#include "net/THttpCli.h"

// Asks the proxy for a tunnel through a Head() limited to the proxy connection. The return value
// says whether the request completed, not whether the proxy agreed; ProxyProbePassed judges the
// status afterwards. An exception counts as not completed. Both exits stop the timer and reset
// OnlyProxyConnect, but only a completed request updates PacketTime.
bool CheckupEngine::ProbeProxyTunnel(int port, const QString &address)
{
    const qint64 start = StartReading();
    ProbeStarted = start;
    HttpCli1->URL = QStringLiteral("https://") + address + u':' + QString::number(port);
    HttpCli1->ProxyUsername = m_inputs.proxyUser();
    HttpCli1->ProxyPassword = m_inputs.proxyPassword();
    HttpCli1->Proxy = m_inputs.proxyName();
    HttpCli1->ProxyPort = m_inputs.proxyPort();
    HttpCli1->RequestVer = QStringLiteral("1.0");
    // The password is needed only for this request.
    const ScopeGuard forgetPassword([this] { SecretWipe::wipe(HttpCli1->ProxyPassword); });

    ArmTimeout();

    HttpCli1->OnlyProxyConnect = true;
    bool completed = false;
    try {
        completed = HttpCli1->Head();
    } catch (...) {
        completed = false;
    }
    if (!completed) {
        Timerout->setEnabled(false);
        HttpCli1->OnlyProxyConnect = false;
        return false;
    }
    HttpCli1->OnlyProxyConnect = false;
    Timerout->setEnabled(false);
    EndReading(start);
    return true;
}

bool CheckupEngine::ProxyProbePassed(bool completed) const
{
    // Reads the status HttpCli1 still holds, so call it before another request. A completed
    // request answered with 407 fails here.
    const int status = HttpCli1->StatusCode();
    return completed && (status == 200 || status == 0);
}
