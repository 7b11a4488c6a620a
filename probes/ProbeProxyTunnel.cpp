// Will the user's HTTP proxy open a tunnel to the server on a TCP port?
#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include "TTimer.h"
#include "net/THttpCli.h"

bool TForm_Main::ProbeProxyTunnel(int port, const QString &address)
{
    const qint64 start = StartReading();
    HttpCli1->URL = QStringLiteral("https://") + address + u':' + QString::number(port);
    HttpCli1->ProxyUsername = ui->Edtusername->text();
    HttpCli1->ProxyPassword = ui->EdtPassword->text();
    HttpCli1->Proxy = ui->Edt_Proxyname->text();
    HttpCli1->ProxyPort = ui->EdtProxyport->text();
    HttpCli1->RequestVer = QStringLiteral("1.0");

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

bool TForm_Main::ProxyProbePassed(bool completed) const
{
    const int status = HttpCli1->StatusCode();
    return completed && (status == 200 || status == 0);
}
