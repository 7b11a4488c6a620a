// The check server's echo protocol: "PING?" CR LF, answered by a line that
// contains "PONG!".
#include "CheckupEngine.h"

#include <QByteArrayView>

#include "TTimer.h"
#include "net/TWSocket.h"

namespace {
const QString kRequest = QStringLiteral("PING?");
constexpr QByteArrayView kAnswer("PONG!");
} // namespace

bool CheckupEngine::LatestReceiveHasPong() const
{
    // Only the bytes of the latest receive count: the tail of an earlier,
    // longer reply left in the buffer must never pass a port.
    if (ReceivedCount <= 0)
        return false;
    QByteArrayView latest(ReceiveBuffer, std::min<qsizetype>(ReceivedCount, sizeof ReceiveBuffer - 1));
    const qsizetype nul = latest.indexOf('\0');
    if (nul >= 0)
        latest = latest.first(nul);
    return latest.contains(kAnswer);
}

bool CheckupEngine::ProbeUdpEcho(int port, const QString &address)
{
    ProbeStarted = StartReading();
    PrepareSocket(QStringLiteral("udp"), true, port, address);
    WSocket->SendLine(kRequest);
    const qint64 start = StartReading();
    ArmTimeout();
    return AwaitEchoAnswer(start, true);
}

bool CheckupEngine::ProbeTcpEcho(int port, const QString &address)
{
    ProbeStarted = StartReading();
    ProbeExpecting = TcpExpectation::EchoLine;
    PrepareSocket(QStringLiteral("tcp"), true, port, address);
    ArmTimeout();

    // Cancel is not looked at while connecting; the time-out bounds it.
    while (!Connected && !TimedOut)
        PumpMessages();
    if (TimedOut)
        return false;

    const qint64 start = StartReading();
    WSocket->SendLine(kRequest);

    // A fresh countdown for the answer.
    TimedOut = false;
    Timerout->setEnabled(false);
    Timerout->setEnabled(true);
    return AwaitEchoAnswer(start, false);
}

bool CheckupEngine::AwaitEchoAnswer(qint64 start, bool needPong)
{
    bool done = false;
    bool result = false;
    // The answer is tested after the time-out and the cancel, so an answer
    // present in the same pass still counts. Over UDP it must hold "PONG!";
    // over TCP any bytes pass.
    while (!done) {
        if (TimedOut || CancelRequested) {
            done = true;
            result = false;
        }
        if (ReceivedCount > 0 && (!needPong || LatestReceiveHasPong())) {
            done = true;
            result = true;
        }
        if (!done)
            PumpMessages();
    }

    DisarmTimeout();
    EndReading(start);
    return result;
}
