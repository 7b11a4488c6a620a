// Does an OpenVPN server answer the client's hard reset on a TCP port?
#include "CheckupEngine.h"

#include <array>

#include "ScopeGuard.h"
#include "TTimer.h"
#include "net/TWSocket.h"

namespace {

// P_CONTROL_HARD_RESET_CLIENT_V2 in OpenVPN's TCP framing:
//   0  2  packet length, big-endian (14)
//   2  1  opcode 7 << 3 | key id 0
//   3  8  our session id (any fixed value: the server answers whatever it is)
//  11  1  acknowledged packet ids: none
//  12  4  packet id 0
// No HMAC field: only a server without tls-auth/tls-crypt takes it up.
constexpr std::array<unsigned char, 16> kHardResetRequest = {0x00, 0x0E, 0x38, 'v',  'p',  'n',  'c',  'h',
                                                             'e',  'c',  'k',  0x00, 0x00, 0x00, 0x00, 0x00};
static_assert(kHardResetRequest.size() == 16);

// The server's P_CONTROL_HARD_RESET_SERVER_V2 without tls-auth is 26 bytes,
// so its stream starts 00 1A.
constexpr unsigned char kServerResetLength = 26;

} // namespace

bool CheckupEngine::ProbeOpenVpnTcp(int port, const QString &address)
{
    bool done = false;
    bool result = false;
    const qint64 start = StartReading();
    ProbeStarted = start;
    ProbeExpecting = TcpExpectation::OpenVpnReset;
    PrepareSocket(QStringLiteral("tcp"), false, port, address);

    TimedOut = false;
    Timerout->setInterval(6000);
    // Every way out, an error from the socket included, leaves the timer
    // stopped at its standing 4000 ms.
    const ScopeGuard standingInterval([this] {
        Timerout->setEnabled(false);
        Timerout->setInterval(4000);
    });
    Timerout->setEnabled(true);

    while (!Connected && !TimedOut && !CancelRequested)
        PumpMessages();
    if (TimedOut || CancelRequested)
        return false;
    Timerout->setEnabled(false);

    WSocket->Send(QByteArray(reinterpret_cast<const char *>(kHardResetRequest.data()), kHardResetRequest.size()));

    TimedOut = false;
    Timerout->setEnabled(true);
    // The answer is tested after the time-out, so an answer that came in the
    // same pumping as the tick still counts.
    while (!done && !CancelRequested) {
        if (TimedOut) {
            done = true;
            result = false;
        }
        if (ReceivedCount > 2 && static_cast<unsigned char>(ReceiveBuffer[1]) == kServerResetLength) {
            done = true;
            result = true;
        }
        // Once decided, the pumping that would end the pass is skipped: it
        // could change nothing but would sleep until the next event.
        if (!done)
            PumpMessages();
    }

    Timerout->setEnabled(false);
    EndReading(start);
    return result;
}
