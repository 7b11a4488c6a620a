#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "checkup/probes/Probe.h"
#include "codec/SizeSearch.h"
#include "codec/SizedEcho.h"
#include "components/TTimer.h"
#include "components/net/SizedDatagramSocket.h"

// What came of one sized exchange with the check server.
struct SizedTry
{
    bool acknowledged = false; // the way there
    bool echoed = false;       // the way back
};

// What the packet-size probes share: the check server's sized echo on one
// port, one try at a time, each given ProbeWaits::kSizeTryMs, a loss tried
// once more before it counts.
class SizedEchoProbe : public Probe
{
public:
    int port() const { return m_port; }
    const QString &address() const { return m_address; }

protected:
    SizedEchoProbe(int port, const QString &address, bool dontFragment);

    // Opens the socket; false after finishing the probe when it cannot.
    bool openSocket();
    // Sends a request of `ipSize` bytes of IP packet asking for an echo of
    // `echoIpSize` bytes, and starts the try's countdown. The server's
    // answers together never exceed the request: an echo 16 bytes shorter
    // comes beside the acknowledgement, one of the request's own size
    // alone (its token proves the way there too). Returns the socket's
    // verdict.
    SizedDatagramSocket::Send sendTry(int ipSize, int echoIpSize);
    // Takes what arrived for the current try. True once the try is over:
    // both answers in, the time over, or the system reported it.
    bool tryOver();
    void endTry() { m_timer.setEnabled(false); }
    // The current try's end, once: false while it goes on, and after a
    // cancel, which finishes the probe.
    bool tryEnded();
    LineOutcome outcome(const QString &reason, const QString &detail) const;

    const int m_port;
    const QString m_address;
    const bool m_dontFragment;
    // An IPv6 address (its text holds a colon): the packets carry IPv6's
    // 40-byte header, and no router on the way fragments them.
    const bool m_ipv6;
    const int m_overhead;
    SizedDatagramSocket m_socket;
    TTimer m_timer;
    bool m_timedOut = false;
    quint32 m_token = 0;
    int m_trySize = 0;
    int m_tryEchoSize = 0;
    SizedTry m_try;
    // ICMP "fragmentation needed" (over IPv6 ICMPv6 "packet too big")
    // during the current try, and the MTU it named, when believable
    // (NextHopMtu).
    bool m_fragmentationNeeded = false;
    int m_nextHopMtu = 0;
    // The first report that was not believed, for the line's detail; it
    // neither ends a try nor explains a loss.
    QString m_oddReport;
    int m_lastError = 0;
    qint64 m_sent = 0;
    qint64 m_bytesSent = 0;
    qint64 m_bytesReceived = 0;
};

// The largest packet each way on one UDP port of the check server, with
// don't-fragment: the way there (acknowledgements) searched first, then
// the way back (echoes) up to the size that went there. ProbeResult's
// sizeThere and sizeBack carry the answer; why.reason names what happened
// above it: "answered" (everything up to the interface passed),
// "frag-needed", "local-mtu", "too-big-dropped", or "no-answer" when not
// even the smallest size came back. Over IPv6 "frag-needed" stands for
// ICMPv6 "packet too big", and a size below IPv6's minimum of 1280 is
// named in the detail as the path's fault.
class PathSizeProbe : public SizedEchoProbe
{
public:
    PathSizeProbe(int port, const QString &address);
    // The ceiling of the search, for tests; 0 before the start.
    int ceiling() const { return m_ceiling; }
    bool wayBackSilent() const { return m_backSilent; }

protected:
    void begin() override;
    void step() override;

private:
    void nextTry();
    void conclude();

    int m_ceiling = 0;
    std::optional<SizeSearch> m_there;
    std::optional<SizeSearch> m_back;
    QList<int> m_backKnown; // echo sizes that came back during the way there
    bool m_retrying = false;
    // What happened above the largest size there.
    bool m_sawFragmentationNeeded = false;
    int m_reportedMtu = 0;
    bool m_sawTooBigHere = false;
    bool m_backSilent = false;
};

// One datagram of kFragmentSize bytes without don't-fragment, so it leaves
// as IP fragments, asking for an echo of kEchoSize (a header less, so the
// acknowledgement fits beside it; still fragments): do fragments pass
// there (the acknowledgement), and back (the echo)? why.reason is
// "answered" or "fragments-dropped"; "no-answer" when not even the
// acknowledgement of a small request came (the port itself is closed).
// Over IPv6 this computer's kernel fragments (a fragment header, RFC 8200
// 4.5) and so does the check server's for the echo.
class FragmentProbe : public SizedEchoProbe
{
public:
    static constexpr int kFragmentSize = 3000;
    static constexpr int kEchoSize = kFragmentSize - SizedEcho::kHeaderSize;
    FragmentProbe(int port, const QString &address);

protected:
    void begin() override;
    void step() override;

private:
    void sendNext();
    int m_tries = 0;
    // Over IPv6 the first datagram may meet a link smaller than this
    // computer's: its "packet too big" teaches the kernel the size to
    // fragment at, and the try that met it is sent once more uncounted.
    bool m_resentAfterTooBig = false;
    bool m_there = false;
    bool m_back = false;
    // After a loss of the large datagram: a small request shows whether the
    // port answers at all.
    bool m_askingSmall = false;
};
