// TWSocket against real peers on 127.0.0.1: the events, their order and the
// dispatch they run in, the bytes on the wire, and the errors of bad settings.
#include "components/net/SystemSockets.h"
#include "components/net/TWSocket.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VcsockCountingApplication.h"
#include "tests/support/VcsockPeer.h"

#include <QTest>

#include <atomic>
#include <cerrno>
#include <thread>

using namespace VcsockPeer;
using Chunks = QList<QByteArray>;

namespace {

// Connects TWSocket to sockets that the test itself holds on loopback and checks events, payloads
// and errors. Typically a peer socket picks a port, a Recorder attaches the handlers, setTarget
// fills in the settings, Connect starts the session, and the QTRY macros pump events until the
// expected one is recorded. The Recorder stamps events with the application's dispatch number,
// which separates events posted one by one from events raised together. Handlers must be attached
// before Connect, since a UDP session reports its connection inside that call.
constexpr int kBudgetMs = 4000;
constexpr int kReceiveLimit = 1023; // what the probes pass to Receive

// Valid only while main's VcsockCountingApplication exists; a plain QCoreApplication would not
// supply the dispatch and activation counts used here.
VcsockCountingApplication *app()
{
    return VcsockCountingApplication::instance();
}

// Records every event of one socket with the dispatch it ran in; the data
// handler receives as the probes do (limit 1023) unless told not to.
struct Recorder
{
    struct Event
    {
        QString kind;
        quint16 errCode;
        // Equal numbers on two events mean that both ran in one dispatch; a larger number means a
        // later dispatch.
        quint64 dispatch;
        QByteArray data;
    };

    // The handlers capture this and the struct keeps a reference to the socket, so a Recorder must
    // not be copied or moved after construction.
    explicit Recorder(TWSocket &socket) : s(socket)
    {
        s.OnSessionConnected = [this](TWSocket *, quint16 e) { add(QStringLiteral("connected"), e); };
        s.OnSessionClosed = [this](TWSocket *, quint16 e) { add(QStringLiteral("closed"), e); };
        s.OnDataAvailable = [this](TWSocket *, quint16 e) {
            QByteArray data;
            if (receive) {
                char buffer[1024] = {};
                const int n = s.Receive(buffer, kReceiveLimit);
                // A failed Receive leaves a visible marker. An empty array would look the same as
                // a read of zero bytes or as a handler that does not receive.
                data = n >= 0 ? QByteArray(buffer, n) : QByteArray("<failed>");
            }
            // Recorded before the Close below, because Close raises the closed event inside the
            // call. In the other order, closed would be listed ahead of the data that caused it.
            add(QStringLiteral("data"), e, data);
            if (closeInData)
                s.Close();
        };
    }

    void add(const QString &kind, quint16 e, const QByteArray &data = QByteArray())
    {
        events.append({kind, e, app()->dispatch(), data});
    }
    bool has(const QString &kind) const
    {
        return std::any_of(events.cbegin(), events.cend(), [&](const Event &ev) { return ev.kind == kind; });
    }
    // Flattens the events to text such as "connected:0", "data", "closed:0", so that one
    // comparison covers order, number and error codes. A data event shows no error code here, and
    // its bytes are available through data().
    QStringList kinds() const
    {
        QStringList result;
        for (const Event &ev : events)
            result.append(ev.kind == QLatin1String("data") ? ev.kind
                                                           : ev.kind + QLatin1Char(':') + QString::number(ev.errCode));
        return result;
    }
    // Gives one entry per data event, even an empty one when receive is false, so the size of the
    // list counts events.
    Chunks data() const
    {
        Chunks result;
        for (const Event &ev : events)
            if (ev.kind == QLatin1String("data"))
                result.append(ev.data);
        return result;
    }

    TWSocket &s;
    QList<Event> events;
    // When false, the handler only notes the event and the bytes stay in the socket.
    bool receive = true;
    bool closeInData = false;
};

// Call it before Connect, because the setters refuse a changed value while a session is open.
void setTarget(TWSocket &s, const char *proto, quint16 port)
{
    s.setProto(QString::fromLatin1(proto));
    s.setAddr(QStringLiteral("127.0.0.1"));
    s.setPort(QString::number(port));
}

// Pending posted events are dispatched by one processEvents(); two passes
// show that no further event was on its way.
void drainPosted()
{
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TstTWSocket : public QObject
{
    Q_OBJECT
private slots:
    void lineMode_data();
    void lineMode();
    void nonLineModeLeftovers_data();
    void nonLineModeLeftovers();
    void handlerThatDoesNotReceiveGetsNoFloodOfEvents();
    void udpConnectRaisesConnectedInside();
    void udpTakesDatagramsOnlyFromThePeer();
    void udpPortUnreachableIsSilence();
    void tcpRefusedConnectFailsInOneDispatch();
    void eventsRunOnlyWhilePumping();
    void closeRunsClosedInside_data();
    void closeRunsClosedInside();
    void closeInsideDataHandlerStopsEvents();
    void peerEndsSession_data();
    void peerEndsSession();
    void sendBeyondKernelBufferIsQueued();
    void sendLineBytesOnTheWire_data();
    void sendLineBytesOnTheWire();
    void sendWithoutSessionFails();
    void badSettingsThrow_data();
    void badSettingsThrow();
    void propertiesLockedWhileSessionOpen();
};

void TstTWSocket::lineMode_data()
{
    QTest::addColumn<Chunks>("chunks");
    QTest::addColumn<int>("lineLimit");
    QTest::addColumn<Chunks>("lines");

    const QByteArray longLine(1500, 'x');
    QTest::addRow("two lines in one segment")
        << Chunks{"PONG!\r\nSECOND\r\n"} << 400 << Chunks{"PONG!\r\n", "SECOND\r\n"};
    QTest::addRow("line split over segments") << Chunks{"PO", "NG!\r\n"} << 400 << Chunks{"PONG!\r\n"};
    // The X after the line end has no end of its own, so it is never reported, not even when the
    // peer closes.
    QTest::addRow("line end split over segments") << Chunks{"PONG!\r", "\nX"} << 400 << Chunks{"PONG!\r\n"};
    // The 1502 bytes come out as 1023 and 479 (477 x plus CR LF): Receive hands over at most its
    // limit, and the rest follows in another event. The line is longer than LineLimit but arrives
    // together with its end, so it is kept.
    QTest::addRow("line over 1023 bytes in pieces")
        << Chunks{longLine + "\r\n"} << 400 << Chunks{longLine.left(1023), longLine.mid(1023) + "\r\n"};
    QTest::addRow("bytes without line end raise no event") << Chunks{"PONG!"} << 400 << Chunks{};
    // 500 bytes without a line end exceed the limit of 400 and are dropped. The "tail" that
    // finishes the same line goes with them, so the first line reported is PONG!.
    QTest::addRow("held bytes beyond LineLimit dropped")
        << Chunks{QByteArray(500, 'x'), "tail\r\nPONG!\r\n"} << 400 << Chunks{"PONG!\r\n"};
}

void TstTWSocket::lineMode()
{
    QFETCH(Chunks, chunks);
    QFETCH(int, lineLimit);
    QFETCH(Chunks, lines);

    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    QVERIFY(listener.valid());
    TWSocket s;
    Recorder r(s);
    setTarget(s, "tcp", port);
    s.LineMode = true;
    s.LineLimit = lineLimit;
    s.Connect();
    // The kernel completes the handshake by itself, so accepting works although this thread has
    // not processed an event yet.
    Fd peer = acceptWithin(listener, kBudgetMs);
    QVERIFY(peer.valid());
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("connected")), kBudgetMs);

    for (const QByteArray &chunk : chunks) {
        // Each chunk is read by the socket before the next one is sent.
        const quint64 before = app()->socketActivations();
        // The count is taken before sending so that the activation cannot be missed. Without the
        // wait, TCP could join two chunks into one read and the rows with split lines would no
        // longer test a split.
        QVERIFY(sendAll(peer, chunk));
        QTRY_VERIFY_WITH_TIMEOUT(app()->socketActivations() > before, kBudgetMs);
    }
    // Closing the peer marks the end of the stream. Once closed has been recorded, no further line
    // can follow, so the comparison below sees the complete list.
    peer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);

    QCOMPARE(r.data(), lines);
    // With closed as the last event, this also shows that lines still pending at the close are
    // delivered first.
    QCOMPARE(r.events.constFirst().kind, QStringLiteral("connected"));
    QCOMPARE(r.events.constLast().kind, QStringLiteral("closed"));
    // One line per event, each in a dispatch of its own (posted, not nested).
    for (qsizetype i = 1; i < r.events.size(); ++i)
        QVERIFY2(r.events.at(i).dispatch > r.events.at(i - 1).dispatch, qPrintable(r.kinds().join(',')));
}

void TstTWSocket::nonLineModeLeftovers_data()
{
    QTest::addColumn<QByteArray>("proto");
    QTest::addColumn<Chunks>("writes");
    QTest::addColumn<Chunks>("receives");

    const QByteArray big(3000, 'b');
    const QByteArray datagram(1500, 'd');
    // The limit cuts 3000 bytes into 1023, 1023 and 954, each announced by an event of its own.
    QTest::addRow("tcp 3000 bytes at once")
        << QByteArray("tcp") << Chunks{big} << Chunks{big.left(1023), big.mid(1023, 1023), big.mid(2046)};
    QTest::addRow("tcp short arrival") << QByteArray("tcp") << Chunks{"PONG!"} << Chunks{"PONG!"};
    // A plain recv would discard what does not fit. Here the remaining 477 bytes must come with a
    // second event.
    QTest::addRow("udp datagram over the limit")
        << QByteArray("udp") << Chunks{datagram} << Chunks{datagram.left(1023), datagram.mid(1023)};
    // Both texts would fit into one read of 1023 bytes, so two entries show that datagrams are not
    // joined.
    QTest::addRow("udp datagrams keep their bounds")
        << QByteArray("udp") << Chunks{"first", "second"} << Chunks{"first", "second"};
}

void TstTWSocket::nonLineModeLeftovers()
{
    QFETCH(QByteArray, proto);
    QFETCH(Chunks, writes);
    QFETCH(Chunks, receives);

    const bool udp = proto == "udp";
    quint16 port = 0;
    const Fd server = udp ? udpSocket(&port) : tcpListener(&port);
    QVERIFY(server.valid());
    TWSocket s;
    Recorder r(s);
    setTarget(s, proto.constData(), port);
    s.LineMode = false;
    s.Connect();

    Fd peer;
    quint16 clientPort = 0;
    if (udp) {
        // The client has to speak first: the server learns its port from this datagram and needs
        // it to answer.
        QCOMPARE(s.Send("hello"), 5);
        QCOMPARE(receiveWithin(server, kBudgetMs, &clientPort), QByteArray("hello"));
        for (const QByteArray &w : writes)
            QVERIFY(sendTo(server, clientPort, w));
    } else {
        peer = acceptWithin(server, kBudgetMs);
        QVERIFY(peer.valid());
        for (const QByteArray &w : writes)
            QVERIFY(sendAll(peer, w));
    }
    QTRY_COMPARE_WITH_TIMEOUT(r.data().size(), receives.size(), kBudgetMs);
    // Reaching the expected count does not rule out a surplus event, such as an empty receive
    // after the last bytes; pumping on would bring it to light.
    drainPosted();
    QCOMPARE(r.data(), receives);
    if (!udp) {
        // Only TCP has an end of stream, so the UDP rows stop at the data.
        peer.reset();
        QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);
        QCOMPARE(r.kinds().constLast(), QStringLiteral("closed:0"));
    }
}

void TstTWSocket::handlerThatDoesNotReceiveGetsNoFloodOfEvents()
{
    // Data left unread is announced again by the next arrival, not by a
    // stream of events that would keep the thread busy.
    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    r.receive = false;
    setTarget(s, "tcp", port);
    s.LineMode = true;
    s.Connect();
    const Fd peer = acceptWithin(listener, kBudgetMs);
    QVERIFY(peer.valid());
    // Two complete lines arrive, yet with nothing received only one event may come.
    QVERIFY(sendAll(peer, "A\r\nB\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(r.data().size(), 1, kBudgetMs);
    drainPosted();
    QCOMPARE(r.data().size(), 1);

    QVERIFY(sendAll(peer, "C\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(r.data().size(), 2, kBudgetMs);
    char buffer[16];
    // Although the buffer has room for 16 bytes, line mode returns a single line of 3. It is the
    // oldest one, so the unread lines kept their order when C arrived.
    QCOMPARE(s.Receive(buffer, sizeof buffer), 3);
    QCOMPARE(QByteArray(buffer, 3), QByteArray("A\r\n"));
}

// UDP has no handshake to wait for, so connected is raised within Connect and the log can be
// compared without pumping.
void TstTWSocket::udpConnectRaisesConnectedInside()
{
    quint16 port = 0;
    const Fd server = udpSocket(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "udp", port);
    s.Connect();
    QCOMPARE(r.kinds(), QStringList{QStringLiteral("connected:0")}); // before Connect returned
    QVERIFY(s.sessionExists());
    // Connect sent nothing; the first datagram is the probe's own.
    QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
    // Had Connect sent a datagram, it would be received here first. The text's 5 bytes plus CR LF
    // make up the 7 reported by SendLine.
    QCOMPARE(receiveWithin(server, kBudgetMs), QByteArray("PING?\r\n"));
}

void TstTWSocket::udpTakesDatagramsOnlyFromThePeer()
{
    quint16 peerPort = 0;
    quint16 strangerPort = 0;
    const Fd peer = udpSocket(&peerPort);
    const Fd stranger = udpSocket(&strangerPort);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "udp", peerPort);
    s.LineMode = true;
    s.LineEnd = "\r\n";
    s.Connect();
    QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
    quint16 clientPort = 0;
    // This first exchange reveals the client's port, without which the stranger could not address
    // the socket at all.
    QCOMPARE(receiveWithin(peer, kBudgetMs, &clientPort), QByteArray("PING?\r\n"));

    // Loopback delivers in order: had the stranger's datagram been taken, it
    // would come first.
    QVERIFY(sendTo(stranger, clientPort, "PONG!\r\n"));
    QVERIFY(sendTo(peer, clientPort, "REAL!\r\n"));
    QTRY_COMPARE_WITH_TIMEOUT(r.data().size(), 1, kBudgetMs);
    // Gives a wrongly accepted second datagram the chance to show up before the list is compared.
    drainPosted();
    QCOMPARE(r.data(), Chunks{"REAL!\r\n"});
}

void TstTWSocket::udpPortUnreachableIsSilence()
{
    quint16 port = 0;
    {
        // The inner scope closes the socket and leaves a port number where nobody listens, so that
        // a datagram sent there draws an ICMP port-unreachable.
        const Fd gone = udpSocket(&port); // a port that was just freed
    }
    TWSocket s;
    Recorder r(s);
    setTarget(s, "udp", port);
    s.Connect();
    // Read before the send, since the ICMP error may come back at once on loopback.
    const quint64 before = app()->socketActivations();
    QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
    // The port-unreachable makes the socket readable; taking it is silent.
    if (TestRequirements::underWine())
        QEXPECT_FAIL("", "Wine reports no ICMP error on a datagram socket: silence is silence there", Continue);
    QTRY_VERIFY_WITH_TIMEOUT(app()->socketActivations() > before, kBudgetMs);
    drainPosted();
    // The error raises neither data nor closed, so a probe sees the same as with a peer that stays
    // quiet.
    QCOMPARE(r.kinds(), QStringList{QStringLiteral("connected:0")});
    QVERIFY(s.sessionExists());
    // On a connected UDP socket, a pending error would make the next send fail. The full count of
    // 7 shows that it was taken off the socket before.
    QCOMPARE(s.SendLine(QStringLiteral("PING?")), 7);
}

void TstTWSocket::tcpRefusedConnectFailsInOneDispatch()
{
    quint16 port = 0;
    const Fd closed = closedTcpPort(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "tcp", port);
    s.Connect();
    QVERIFY(r.events.isEmpty()); // the outcome is never raised inside Connect
    // A session exists from Connect on, while the outcome is still open, and it is gone after the
    // refusal.
    QVERIFY(s.sessionExists());
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);
    const QString refused = QString::number(ECONNREFUSED);
    // Failure is reported as connected with a nonzero error, followed by closed with the same one.
    // A connected handler therefore has to look at its error code before it sends.
    QCOMPARE(r.kinds(), (QStringList{QStringLiteral("connected:") + refused, QStringLiteral("closed:") + refused}));
    // Equal numbers mean that no other event can run between the failed connected and its closed.
    QCOMPARE(r.events.at(0).dispatch, r.events.at(1).dispatch);
    QVERIFY(!s.sessionExists());
}

void TstTWSocket::eventsRunOnlyWhilePumping()
{
    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "tcp", port);
    s.LineMode = true;
    s.Connect();
    {
        // Connection made, a line sent and the stream closed, all without
        // this thread processing a single event.
        const Fd peer = acceptWithin(listener, kBudgetMs);
        QVERIFY(peer.valid());
        // The block ends right after this, and leaving it destroys the peer's Fd, which ends the
        // stream behind the line.
        QVERIFY(sendAll(peer, "PONG!\r\n"));
    }
    // Connection, line and end of stream are all waiting in the kernel by now, and still nothing
    // may be recorded before events are processed.
    QVERIFY(r.events.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);
    // The end of stream must not overtake the line, even though the socket finds both at its first
    // look.
    QCOMPARE(r.kinds(),
             (QStringList{QStringLiteral("connected:0"), QStringLiteral("data"), QStringLiteral("closed:0")}));
    QCOMPARE(r.data(), Chunks{"PONG!\r\n"});
}

void TstTWSocket::closeRunsClosedInside_data()
{
    QTest::addColumn<QByteArray>("proto");
    QTest::addColumn<bool>("established");
    QTest::addRow("udp session") << QByteArray("udp") << true;
    // Close follows Connect without any pumping, so the socket has not reported its connection
    // even if the kernel has already made it.
    QTest::addRow("tcp still connecting") << QByteArray("tcp") << false;
    QTest::addRow("tcp established") << QByteArray("tcp") << true;
}

void TstTWSocket::closeRunsClosedInside()
{
    QFETCH(QByteArray, proto);
    QFETCH(bool, established);

    quint16 port = 0;
    const Fd server = proto == "udp" ? udpSocket(&port) : tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, proto.constData(), port);
    s.Connect();
    if (established)
        QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("connected")), kBudgetMs);
    // This is 1 where connected has been recorded and 0 for the connection still under way.
    const qsizetype before = r.events.size();

    s.Close();
    // Compared right after Close with no events processed, so closed was raised inside the call.
    // The connecting row also shows that no connected event is made up on the way out.
    QCOMPARE(r.kinds().mid(before), QStringList{QStringLiteral("closed:0")});
    QVERIFY(!s.sessionExists());
    s.Close(); // no session: nothing
    drainPosted();
    // A connection the kernel completed meanwhile is not reported afterwards.
    QCOMPARE(r.events.size(), before + 1);
}

void TstTWSocket::closeInsideDataHandlerStopsEvents()
{
    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    r.closeInData = true;
    setTarget(s, "tcp", port);
    s.LineMode = true;
    s.Connect();
    const Fd peer = acceptWithin(listener, kBudgetMs);
    // Both lines arrive together, so the second is already waiting when the handler closes the
    // socket on the first.
    QVERIFY(sendAll(peer, "ONE\r\nTWO\r\n"));
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);
    drainPosted();
    // The second line must be discarded by the Close, and closed is reported once, after the data
    // event that triggered it.
    QCOMPARE(r.kinds(),
             (QStringList{QStringLiteral("connected:0"), QStringLiteral("data"), QStringLiteral("closed:0")}));
    QCOMPARE(r.data(), Chunks{"ONE\r\n"});
}

void TstTWSocket::peerEndsSession_data()
{
    QTest::addColumn<bool>("reset");
    QTest::addColumn<QString>("closed");
    QTest::addRow("peer closes") << false << QStringLiteral("closed:0");
    QTest::addRow("peer resets") << true << QStringLiteral("closed:%1").arg(ECONNRESET);
}

void TstTWSocket::peerEndsSession()
{
    QFETCH(bool, reset);
    QFETCH(QString, closed);

    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "tcp", port);
    s.Connect();
    Fd peer = acceptWithin(listener, kBudgetMs);
    QVERIFY(peer.valid());
    // Waiting for connected makes the reset hit an established session. Coming earlier, it could
    // be reported as a connection that failed.
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("connected")), kBudgetMs);
    if (reset) {
        const linger abortive{1, 0}; // close() sends RST
        QCOMPARE(::setsockopt(netio::sys::Socket(peer.get()), SOL_SOCKET, SO_LINGER, netio::sys::OptionValue(&abortive),
                              sizeof abortive),
                 0);
    }
    peer.reset();
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("closed")), kBudgetMs);
    if (reset && TestRequirements::underWine())
        QEXPECT_FAIL("", "under Wine the abortive close reaches the program as an orderly one", Continue);
    // An orderly end and a reset raise the same two events, so the error code of closed is all
    // that tells them apart.
    QCOMPARE(r.kinds(), (QStringList{QStringLiteral("connected:0"), closed}));
    QVERIFY(!s.sessionExists());
}

void TstTWSocket::sendBeyondKernelBufferIsQueued()
{
    // More than the socket buffers hold while the peer is not reading: Send
    // takes it all, and it arrives complete and in order as the peer reads.
    quint16 port = 0;
    const Fd listener = tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, "tcp", port);
    s.Connect();
    const Fd peer = acceptWithin(listener, kBudgetMs);
    QVERIFY(peer.valid());
    QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("connected")), kBudgetMs);

    QByteArray payload(16 * 1024 * 1024, Qt::Uninitialized);
    char *bytes = payload.data();
    // The first term repeats every 256 bytes and the second shifts it by one per 4096 bytes: index
    // 0 gives 0, index 4096 gives 1. A lost or swapped neighbouring block thus changes the
    // content, not just the length.
    for (qsizetype i = 0; i < payload.size(); ++i)
        bytes[i] = char(i * 7 + i / 4096);
    // Send reports all 16777216 bytes as taken although the peer has read none, so the part the
    // kernel refuses has to wait in the socket's own queue.
    QCOMPARE(s.Send(payload), int(payload.size()));
    // Sent while earlier bytes are still queued, so it must line up behind them instead of going
    // straight to the kernel.
    QCOMPARE(s.Send("tail"), 4);

    QByteArray received;
    std::atomic<bool> done{false};
    // Reading happens on a second thread because this one must keep processing events for the
    // queued bytes to go out. A blocking read here would wait for data that nobody sends.
    std::thread reader([&] {
        received = receiveExactly(peer, payload.size() + 4, 20000);
        done = true;
    });
    // The 30 s exceed the reader's 20 s, so the reader gives up first. A timeout here would return
    // with the thread not joined, and destroying a joinable std::thread terminates the program.
    QTRY_VERIFY_WITH_TIMEOUT(done.load(), 30000);
    reader.join();
    // Comparing the sizes first makes a short read show up as two numbers.
    QCOMPARE(received.size(), payload.size() + 4);
    QVERIFY(received == payload + "tail");
}

void TstTWSocket::sendLineBytesOnTheWire_data()
{
    QTest::addColumn<QByteArray>("proto");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("wire");
    QTest::addRow("udp ascii") << QByteArray("udp") << QStringLiteral("PING?") << QByteArray("PING?\r\n");
    // The expected literal is split because a hex escape takes every hex digit that follows:
    // written together, the e would become part of \xdf.
    QTest::addRow("udp latin-1") << QByteArray("udp") << QStringLiteral("Gr\u00fc\u00dfe")
                                 << QByteArray("Gr\xfc\xdf"
                                               "e\r\n");
    // U+20AC has no Latin-1 code and becomes a single ?, so the line is 4 bytes long with its end.
    QTest::addRow("udp outside latin-1 becomes ?")
        << QByteArray("udp") << QStringLiteral("\u20ac1") << QByteArray("?1\r\n");
    QTest::addRow("udp empty text is a bare line end") << QByteArray("udp") << QString() << QByteArray("\r\n");
    QTest::addRow("tcp ascii") << QByteArray("tcp") << QStringLiteral("PING?") << QByteArray("PING?\r\n");
}

void TstTWSocket::sendLineBytesOnTheWire()
{
    QFETCH(QByteArray, proto);
    QFETCH(QString, text);
    QFETCH(QByteArray, wire);

    const bool udp = proto == "udp";
    quint16 port = 0;
    const Fd server = udp ? udpSocket(&port) : tcpListener(&port);
    TWSocket s;
    Recorder r(s);
    setTarget(s, proto.constData(), port);
    s.Connect();
    if (udp) {
        // The result counts the bytes on the wire, line end included, not the characters of the
        // text.
        QCOMPARE(s.SendLine(text), int(wire.size()));
        QCOMPARE(receiveWithin(server, kBudgetMs), wire); // one datagram, exactly
    } else {
        const Fd peer = acceptWithin(server, kBudgetMs);
        QVERIFY(peer.valid());
        QTRY_VERIFY_WITH_TIMEOUT(r.has(QStringLiteral("connected")), kBudgetMs);
        QCOMPARE(s.SendLine(text), int(wire.size()));
        // The explicit length of 2 is needed because the first byte is NUL. Send adds no line end
        // and changes no byte, as the comparison below confirms.
        QCOMPARE(s.Send(QByteArray("\x00\xff", 2)), 2);
        QCOMPARE(receiveExactly(peer, wire.size() + 2, kBudgetMs), wire + QByteArray("\x00\xff", 2));
    }
}

void TstTWSocket::sendWithoutSessionFails()
{
    TWSocket s;
    char buffer[8];
    // Without a session these calls return -1 rather than throw, unlike Connect with bad settings.
    QCOMPARE(s.SendLine(QStringLiteral("PING?")), -1);
    QCOMPARE(s.Send("x"), -1);
    QCOMPARE(s.Receive(buffer, sizeof buffer), -1);
}

void TstTWSocket::badSettingsThrow_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("addr");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("localAddr");
    QTest::addColumn<QString>("named"); // the text the message must show

    // Names that would need a DNS server are in the namespace test; these
    // fail before any lookup leaves the machine.
    const QString lo = QStringLiteral("127.0.0.1");
    const QString any = QStringLiteral("0.0.0.0");
    QTest::addRow("empty address") << "tcp" << QString() << "80" << any << "empty";
    QTest::addRow("empty address udp") << "udp" << QString() << "80" << any << "empty";
    // The length of 3 keeps the NUL in the text. Cut at the NUL, it would be the name "a", which
    // could lead to a real lookup.
    QTest::addRow("address with NUL") << "tcp" << QStringView(u"a\0b", 3).toString() << "80" << any << "neither";
    QTest::addRow("port not a number") << "tcp" << lo << "http" << any << "\"http\"";
    // One above 65535, the highest port. Cut down to 16 bits it would silently turn into port 0.
    QTest::addRow("port out of range") << "udp" << lo << "65536" << any << "\"65536\"";
    QTest::addRow("port negative") << "tcp" << lo << "-1" << any << "\"-1\"";
    // QString's number parsing skips surrounding spaces, so this text has to be rejected by a
    // stricter check.
    QTest::addRow("port with space") << "tcp" << lo << " 80" << any << "\" 80\"";
    QTest::addRow("empty port") << "tcp" << lo << QString() << any << "Port";
    QTest::addRow("proto neither tcp nor udp") << "icmp" << lo << "80" << any << "\"icmp\"";
    QTest::addRow("local address not dotted") << "udp" << lo << "80"
                                              << "any"
                                              << "\"any\"";
}

void TstTWSocket::badSettingsThrow()
{
    QFETCH(QString, proto);
    QFETCH(QString, addr);
    QFETCH(QString, port);
    QFETCH(QString, localAddr);
    QFETCH(QString, named);

    TWSocket s;
    Recorder r(s);
    // The setters stand outside the try block, so they must accept these texts; only Connect is
    // expected to refuse them.
    s.setProto(proto);
    s.setAddr(addr);
    s.setPort(port);
    s.LocalAddr = localAddr;
    QString message;
    try {
        s.Connect();
    } catch (const ESocketException &e) {
        message = QString::fromStdString(e.what());
    }
    // If Connect did not throw, message is still empty and this fails, because each row names some
    // text to look for.
    QVERIFY2(message.contains(named), qPrintable(message));
    QVERIFY(!s.sessionExists());
    // The exception is the only report of a bad setting; neither connected nor closed may follow
    // later.
    drainPosted();
    QVERIFY(r.events.isEmpty());
}

void TstTWSocket::propertiesLockedWhileSessionOpen()
{
    quint16 port = 0;
    const Fd server = udpSocket(&port);
    TWSocket s;
    setTarget(s, "udp", port);
    s.Connect();
    // Each refused setter is given a value that differs from the current one, as setting the same
    // value is allowed.
    QVERIFY_THROWS_EXCEPTION(ESocketException, s.setAddr(QStringLiteral("127.0.0.2")));
    QVERIFY_THROWS_EXCEPTION(ESocketException, s.setPort(QStringLiteral("1")));
    QVERIFY_THROWS_EXCEPTION(ESocketException, s.setProto(QStringLiteral("tcp")));
    // A second Connect is refused as well and does not replace the open session.
    QVERIFY_THROWS_EXCEPTION(ESocketException, s.Connect());
    s.setAddr(QStringLiteral("127.0.0.1")); // the same value changes nothing
    QCOMPARE(s.Addr(), QStringLiteral("127.0.0.1"));
    s.Close();
    // Once the session is closed, the value refused above is accepted.
    s.setAddr(QStringLiteral("127.0.0.2"));
    QCOMPARE(s.Addr(), QStringLiteral("127.0.0.2"));
}

int main(int argc, char **argv)
{
    // It has to exist before any test runs, because the events recorded and the waits for socket
    // activity read its counters.
    VcsockCountingApplication app(argc, argv);
    TstTWSocket test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_twsocket.moc"
