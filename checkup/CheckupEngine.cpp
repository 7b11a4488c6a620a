#include "CheckupEngine.h"

#include "CheckupInputs.h"
#include "CheckupOutputs.h"
#include "TTimer.h"
#include "net/THttpCli.h"
#include "net/TIdIPAddrMon.h"
#include "net/TIdSNTP.h"
#include "net/TPing.h"
#include "net/TWSocket.h"

CheckupEngine::CheckupEngine(const ServerSettings &settings, CheckupInputs &inputs, CheckupOutputs &outputs)
    : WSocket(std::make_unique<TWSocket>()),
      Timerout(std::make_unique<TTimer>()),
      PingCheck(std::make_unique<TPing>()),
      HttpCli1(std::make_unique<THttpCli>()),
      IdSNTP1(std::make_unique<TIdSNTP>()),
      IdIPAddrMon1(std::make_unique<TIdIPAddrMon>()),
      m_settings(settings),
      m_inputs(inputs),
      m_outputs(outputs)
{
    setupComponents();
}

CheckupEngine::~CheckupEngine() = default;

void CheckupEngine::setupComponents()
{
    WSocket->LineLimit = 400;
    WSocket->LocalAddr = QStringLiteral("0.0.0.0");
    WSocket->LocalPort = QStringLiteral("0");
    WSocket->TcpNoDelay = true;
    WSocket->OnDataAvailable = [this](TWSocket *s, quint16 e) { WSocketDataAvailable(s, e); };
    WSocket->OnSessionConnected = [this](TWSocket *s, quint16 e) { WSocketSessionConnected(s, e); };
    WSocket->OnSessionClosed = [this](TWSocket *s, quint16 e) { WSocketSessionClosed(s, e); };

    Timerout->setInterval(4000);
    Timerout->OnTimer = [this] { TimeroutTimer(); };

    PingCheck->Size = 56;
    PingCheck->Timeout = 2000;
    PingCheck->TTL = 64;
    PingCheck->Flags = 0;
    PingCheck->OnDnsLookupDone = [this](TPing *s, quint16 e) { PingCheckDnsLookupDone(s, e); };
    PingCheck->OnEchoRequest = [this](TPing *s, TPing *i) { PingCheckEchoRequest(s, i); };
    PingCheck->OnEchoReply = [this](TPing *s, TPing *i, int st) { PingCheckEchoReply(s, i, st); };

    HttpCli1->Agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    HttpCli1->RequestVer = QStringLiteral("1.0");
    HttpCli1->Timeout = 30;
    HttpCli1->LocalAddr = QStringLiteral("0.0.0.0");

    IdSNTP1->Host = QStringLiteral("pool.ntp.org");
    IdSNTP1->Port = 123;
    IdSNTP1->ReceiveTimeout = 1000;

    IdIPAddrMon1->Interval = 500;
}

QString CheckupEngine::defaultNtpHost() const
{
    return IdSNTP1->Host;
}

void CheckupEngine::BeginRun()
{
    TimedOut = false;
    CancelRequested = false;
}

void CheckupEngine::Cancel()
{
    CancelRequested = true;
    HttpCli1->Abort();
    IdSNTP1->Disconnect();
}

void CheckupEngine::AbortProxyProbes()
{
    HttpCli1->EndRequests();
}

bool CheckupEngine::useProxy() const
{
    return m_inputs.useProxy();
}

void CheckupEngine::addLine(int status, const QString &text, const LineOutcome &why)
{
    m_outputs.AddResult(status, text, why);
}
