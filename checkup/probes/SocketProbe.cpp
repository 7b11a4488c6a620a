#include "checkup/probes/SocketProbe.h"

#include <QByteArrayView>
#include <array>

#include "checkup/probes/ProbeOutcomes.h"
#include "common/ProbeWaits.h"
#include "components/MonotonicClock.h"

namespace {

// The check server's echo protocol.
const QString kRequest = QStringLiteral("PING?");
constexpr QByteArrayView kAnswer("PONG!");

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

SocketProbe::SocketProbe(int port, const QString &address) : m_port(port), m_address(address)
{
    m_socket.LineLimit = 400;
    m_socket.LocalAddr = QStringLiteral("0.0.0.0");
    m_socket.LocalPort = QStringLiteral("0");
    // Small requests leave at once rather than waiting for more to send.
    m_socket.TcpNoDelay = true;
    m_socket.OnDataAvailable = [this](TWSocket *, quint16) {
        if (m_collecting) {
            // Whole datagrams: an IKE answer may be longer than the buffer,
            // and a piece of one is not an answer.
            QByteArray arrival(64 * 1024, Qt::Uninitialized);
            const int n = m_socket.Receive(arrival.data(), int(arrival.size()));
            if (n > 0) {
                arrival.truncate(n);
                m_arrivals.append(arrival);
            }
            return;
        }
        // At most 1023 bytes, so the buffer's last byte stays zero.
        m_received = m_socket.Receive(m_buffer, int(sizeof m_buffer) - 1);
    };
    m_socket.OnSessionConnected = [this](TWSocket *, quint16 errCode) {
        m_connected = true;
        m_connectError = errCode;
    };
    m_socket.OnSessionClosed = [this](TWSocket *, quint16) { m_connected = false; };

    m_timer.setInterval(ProbeWaits::kAnswerMs);
    m_timer.OnTimer = [this] {
        m_timer.setEnabled(false);
        m_timedOut = true;
    };
}

void SocketProbe::openSession(const QString &proto, bool lineMode)
{
    m_received = 0;
    m_connectError = 0;
    m_socket.Close();
    m_socket.setAddr(m_address);
    m_socket.setPort(QString::number(m_port));
    m_socket.setProto(proto);
    m_socket.LineMode = lineMode;
    m_socket.LineEnd = QByteArrayLiteral("\r\n");
    m_socket.Connect();
}

void SocketProbe::armTimeout()
{
    m_timedOut = false;
    m_timer.setEnabled(true);
}

void SocketProbe::disarmTimeout()
{
    m_timer.setEnabled(false);
}

void SocketProbe::restartTimeout()
{
    m_timedOut = false;
    m_timer.setEnabled(false);
    m_timer.setEnabled(true);
}

void SocketProbe::endReading(qint64 startNs)
{
    m_result.packetTimeMs = static_cast<long double>(MonotonicClock::nowNs() - startNs) / 1'000'000.0L;
}

std::optional<bool> SocketProbe::settle(bool answered, qint64 sentNs)
{
    // The answer is tested after the time-out and the cancel, so an answer
    // present in the same pass still counts.
    if (!answered && !m_timedOut && !canceled())
        return std::nullopt;
    disarmTimeout();
    endReading(sentNs);
    return answered;
}

bool SocketProbe::systemEnded() const
{
    const TWSocket::Trace trace = m_socket.trace();
    return trace.decidedAtNs != 0 && trace.bytesReceived == 0;
}

bool SocketProbe::latestReceiveHasPong() const
{
    // Only the bytes of the latest receive count: the tail of an earlier,
    // longer reply left in the buffer must never pass a port.
    if (m_received <= 0)
        return false;
    QByteArrayView latest(m_buffer, std::min<qsizetype>(m_received, sizeof m_buffer - 1));
    const qsizetype nul = latest.indexOf('\0');
    if (nul >= 0)
        latest = latest.first(nul);
    return latest.contains(kAnswer);
}

// --- UDP echo ---------------------------------------------------------------

void UdpEchoProbe::begin()
{
    openSession(QStringLiteral("udp"), true);
    m_socket.SendLine(kRequest);
    m_sent = MonotonicClock::nowNs();
    armTimeout();
}

void UdpEchoProbe::step()
{
    const std::optional<bool> passed = settle(m_received > 0 && latestReceiveHasPong(), m_sent);
    if (!passed)
        return;
    finish(*passed,
           ProbeOutcomes::udp(m_socket.trace(), m_address, m_port, *passed, m_startedNs, canceled() && !m_timedOut));
}

// --- TCP echo ---------------------------------------------------------------

void TcpEchoProbe::begin()
{
    openSession(QStringLiteral("tcp"), true);
    armTimeout();
}

void TcpEchoProbe::end(bool passed)
{
    finish(passed, ProbeOutcomes::tcp(m_socket.trace(), m_address, m_port, passed, m_startedNs,
                                      ProbeOutcomes::Expecting::EchoLine, canceled() && !m_timedOut));
}

void TcpEchoProbe::step()
{
    if (!m_answering) {
        if (!m_connected && !m_timedOut)
            return;
        if (m_timedOut) {
            end(false);
            return;
        }
        m_sent = MonotonicClock::nowNs();
        m_socket.SendLine(kRequest);
        m_answering = true;
        // A fresh countdown for the answer.
        restartTimeout();
    }
    // Over TCP any bytes pass.
    if (const std::optional<bool> passed = settle(m_received > 0, m_sent))
        end(*passed);
}

// --- OpenVPN over TCP -------------------------------------------------------

void OpenVpnTcpProbe::begin()
{
    openSession(QStringLiteral("tcp"), false);
    m_timedOut = false;
    m_timer.setInterval(ProbeWaits::kOpenVpnMs);
    m_timer.setEnabled(true);
}

void OpenVpnTcpProbe::end(bool passed)
{
    m_timer.setEnabled(false);
    m_timer.setInterval(ProbeWaits::kAnswerMs);
    finish(passed, ProbeOutcomes::tcp(m_socket.trace(), m_address, m_port, passed, m_startedNs,
                                      ProbeOutcomes::Expecting::OpenVpnReset, canceled() && !m_timedOut));
}

void OpenVpnTcpProbe::step()
{
    if (!m_answering) {
        if (!m_connected && !m_timedOut && !canceled())
            return;
        if (m_timedOut || canceled()) {
            end(false);
            return;
        }
        m_timer.setEnabled(false);
        m_socket.Send(QByteArray(reinterpret_cast<const char *>(kHardResetRequest.data()), kHardResetRequest.size()));
        m_answering = true;
        m_timedOut = false;
        m_timer.setEnabled(true);
    }
    // A cancel ends the wait before anything else is looked at; the answer
    // is tested after the time-out, so an answer that came in the same pass
    // as the tick still counts.
    if (canceled()) {
        endReading(m_startedNs);
        end(false);
        return;
    }
    const bool answered = m_received > 2 && static_cast<unsigned char>(m_buffer[1]) == kServerResetLength;
    if (!answered && !m_timedOut)
        return;
    endReading(m_startedNs);
    end(answered);
}
