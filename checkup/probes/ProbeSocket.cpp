// The probe socket, the time-out timer and the packet time, shared by the
// socket probes (and, for the timer and the time, by the proxy probe).
#include "CheckupEngine.h"

#include <chrono>
#include <cmath>

#include "MessagePump.h"
#include "TTimer.h"
#include "net/THttpCli.h"
#include "net/TWSocket.h"

void CheckupEngine::WSocketDataAvailable(TWSocket *, quint16)
{
    if (GatewayCollecting) {
        // Whole datagrams: an IKE answer may be longer than the buffer, and
        // a piece of one is not an answer.
        QByteArray arrival(64 * 1024, Qt::Uninitialized);
        const int n = WSocket->Receive(arrival.data(), int(arrival.size()));
        if (n > 0) {
            arrival.truncate(n);
            GatewayArrivals.append(arrival);
        }
        return;
    }
    // At most 1023 bytes, so the buffer's last byte stays zero.
    ReceivedCount = WSocket->Receive(ReceiveBuffer, int(sizeof ReceiveBuffer) - 1);
}

void CheckupEngine::WSocketSessionConnected(TWSocket *, quint16 errCode)
{
    Connected = true;
    ConnectError = errCode;
}

void CheckupEngine::WSocketSessionClosed(TWSocket *, quint16)
{
    Connected = false;
}

void CheckupEngine::TimeroutTimer()
{
    Timerout->setEnabled(false);
    HttpCli1->Abort();
    TimedOut = true;
}

void CheckupEngine::PrepareSocket(const QString &proto, bool lineMode, int port, const QString &address)
{
    ReceivedCount = 0;
    ConnectError = 0;
    WSocket->Close();
    WSocket->setAddr(address);
    WSocket->setPort(QString::number(port));
    WSocket->setProto(proto);
    WSocket->LineMode = lineMode;
    WSocket->LineEnd = QByteArrayLiteral("\r\n");
    WSocket->Connect();
}

void CheckupEngine::ArmTimeout()
{
    TimedOut = false;
    Timerout->setEnabled(true);
}

void CheckupEngine::DisarmTimeout()
{
    Timerout->setEnabled(false);
}

void CheckupEngine::PumpMessages()
{
    MessagePump::pumpMessages();
}

qint64 CheckupEngine::StartReading()
{
    // A monotonic clock in nanoseconds stands in for the performance counter.
    CounterFrequency = 1'000'000'000;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CheckupEngine::EndReading(qint64 start)
{
    const qint64 end = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now().time_since_epoch())
                           .count();
    const qint64 ticks = end - start;
    PacketTime = static_cast<long double>(ticks) / static_cast<long double>(CounterFrequency) * 1000.0L;
}

QString CheckupEngine::PacketTimeText() const
{
    // Whole milliseconds, cut off, plain digits whatever the locale.
    const long double whole = std::floor(PacketTime < 0 ? 0 : PacketTime);
    return QString::number(static_cast<qulonglong>(whole));
}
