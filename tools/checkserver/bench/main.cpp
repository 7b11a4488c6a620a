// Load figures for vpncheckup-checkserver, on loopback only:
//  1. request/reply rate over UDP and TCP, beside socat doing the same echo
//     job (a line-buffered sed behind it) in the same run;
//  2. 1,000 idle TCP connections: memory before and after, still answering;
//  3. a burst of 100,000 UDP datagrams from one source, then 5,000 sources:
//     answers stay within the rate limit, memory stays bounded, a normal
//     client is answered afterwards.
// Every loop is bounded in count and time; every process it starts is
// stopped by its pid.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QString>
#include <QThread>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Request and reply are 7 bytes each, CR LF included. Several helpers below use the literal 7 for
// both, so changing either text means changing those too.
const QByteArray kPing("PING?\r\n");
const QByteArray kPong("PONG!\r\n");

// Takes the port in host byte order and converts it. Port 0 in a bind lets the system choose; the
// address must be dotted IPv4 text, as inet_pton() looks up no names.
sockaddr_in loopback(quint16 port, const char *address = "127.0.0.1")
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    inet_pton(AF_INET, address, &addr.sin_addr);
    return addr;
}

// Bounds each blocking send and receive so a silent peer cannot hang the run. 1500 ms becomes 1 s
// plus 500,000 µs.
void setTimeout(int fd, int ms)
{
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Binds to port 0, reads back what the system chose and closes the socket again, so that another
// program can be told to listen there. type selects the UDP or the TCP port space.
quint16 freePort(int type)
{
    const int fd = socket(AF_INET, type, 0);
    sockaddr_in addr = loopback(0);
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Resident memory from /proc, so Linux only. From a line "VmRSS:   5120 kB" it skips the 6
// characters of the label and returns 5120. Gives -1 when the process is gone or the line is
// absent.
long rssKiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    return -1;
}

void stopProcess(QProcess &process)
{
    // Must come before the kill: processId() is 0 for a process that is not running, and kill(0,
    // ...) would signal this program's own process group.
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    // SIGTERM gives the child 5 s for an orderly stop, then kill() forces the end.
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
    }
}

// A server child process for the length of one block. start() finds out the ports from its log and
// the destructor stops it, so each measurement begins with a fresh process, with no rate limit
// state or connections left from the one before.
struct Server
{
    QProcess process;
    quint16 udp = 0;
    quint16 tcp = 0;
    QByteArray log;

    bool start(const QStringList &extra)
    {
        // The server logs to stderr, and waitForReadyRead() watches only the current read channel.
        process.setReadChannel(QProcess::StandardError);
        process.start(QStringLiteral(CHECKSERVER_PROGRAM),
                      QStringList{"--bind", "127.0.0.1", "--udp-ports", "0", "--tcp-ports", "0"} + extra);
        if (!process.waitForStarted(5000))
            return false;
        QElapsedTimer clock;
        clock.start();
        // Waits for the "started:" line, which the server logs once its ports are open. The loop
        // also ends when the process exits early or after about 5 s; whatever was logged stays in
        // log for the caller to print.
        while (!log.contains(" started: ") && clock.elapsed() < 5000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(500);
            log += process.readAllStandardError();
        }
        static const QRegularExpression re(QStringLiteral("listening on (udp|tcp) [0-9.]+:(\\d+)"));
        auto it = re.globalMatch(QString::fromUtf8(log));
        while (it.hasNext()) {
            const auto m = it.next();
            (m.captured(1) == QLatin1String("udp") ? udp : tcp) = quint16(m.captured(2).toUInt());
        }
        // A port still at 0 means its line never appeared, which counts as a failed start.
        return udp != 0 && tcp != 0;
    }
    ~Server() { stopProcess(process); }
};

// Sequential request/reply over UDP for at most `seconds` or `count` exchanges.
double udpRate(quint16 port, int count, double seconds, int *lost)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = loopback(port);
    // connect() on a UDP socket sends nothing; it fixes the peer, so plain send() works and
    // datagrams from other addresses are not delivered here.
    connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to);
    setTimeout(fd, 1000);
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    *lost = 0;
    char buffer[64];
    while (done < count && clock.elapsed() < seconds * 1000) {
        send(fd, kPing.constData(), size_t(kPing.size()), 0);
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // A time-out, an error and a wrong reply all count as lost.
        if (n == kPong.size() && std::memcmp(buffer, kPong.constData(), 7) == 0)
            ++done;
        else
            ++*lost;
        // Stops at the 11th loss. With a silent peer each loss costs the 1 s time-out and the
        // clock ends the loop sooner; this cap matters when recv() fails at once, for example
        // because the port is closed.
        if (*lost > 10)
            break;
    }
    close(fd);
    // Replies per second over the time really used: 50,000 in 2,500 ms gives 20,000. The minimum
    // of 1 ms avoids dividing by zero.
    return done * 1000.0 / qMax<qint64>(1, clock.elapsed());
}

// All exchanges share one connection, and 0 is returned when it cannot be opened. Keep seconds
// below the server's --connection-timeout, 10 by default, which counts from accept however busy
// the connection is.
double tcpRate(quint16 port, int count, double seconds)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    setTimeout(fd, 1000);
    if (connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
        close(fd);
        return 0;
    }
    QElapsedTimer clock;
    clock.start();
    int done = 0;
    char buffer[64];
    while (done < count && clock.elapsed() < seconds * 1000) {
        send(fd, kPing.constData(), size_t(kPing.size()), MSG_NOSIGNAL);
        int got = 0;
        // TCP may deliver the reply in pieces, so this collects until 7 bytes are there. A close,
        // an error or a time-out leaves got short, which ends the measurement below with the rate
        // reached so far.
        while (got < kPong.size()) {
            const ssize_t n = recv(fd, buffer + got, size_t(kPong.size() - got), 0);
            if (n <= 0)
                break;
            got += int(n);
        }
        if (got != kPong.size())
            break;
        ++done;
    }
    close(fd);
    return done * 1000.0 / qMax<qint64>(1, clock.elapsed());
}

bool tcpAnswers(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to = loopback(port);
    setTimeout(fd, 2000);
    char buffer[16] = {};
    // The chain stops at the first step that fails. MSG_WAITALL makes recv() wait for the full 7
    // bytes, so a split reply still counts.
    const bool ok = connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) == 0
                    && send(fd, kPing.constData(), 7, MSG_NOSIGNAL) == 7 && recv(fd, buffer, 7, MSG_WAITALL) == 7
                    && QByteArray(buffer, 7) == kPong;
    close(fd);
    return ok;
}

bool udpAnswers(quint16 port, const char *from)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local = loopback(0, from);
    bind(fd, reinterpret_cast<sockaddr *>(&local), sizeof local);
    sockaddr_in to = loopback(port);
    setTimeout(fd, 2000);
    char buffer[16] = {};
    const bool ok = sendto(fd, kPing.constData(), 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 7
                    && recv(fd, buffer, sizeof buffer, 0) == 7 && QByteArray(buffer, 7) == kPong;
    close(fd);
    return ok;
}

// Counts the datagrams already queued on the socket without waiting. Replies that arrive later
// need another call.
int drain(int fd)
{
    int replies = 0;
    char buffer[64];
    while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
        ++replies;
    return replies;
}

} // namespace

namespace {

// Up to `count` TCP connections to `to`, fewer when the system refuses one.
std::vector<int> openConnections(sockaddr_in to, int count)
{
    std::vector<int> fds;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        // On loopback the kernel completes the connection before the server accepts it, so success
        // here does not mean the server kept it; stillOpenAfter() checks that.
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&to), sizeof to) != 0) {
            std::printf("connection %d failed: %s\n", i, std::strerror(errno));
            if (fd >= 0)
                close(fd);
            break;
        }
        fds.push_back(fd);
    }
    return fds;
}

// How many of `fds` the server has not closed after `ms` milliseconds.
int stillOpenAfter(const std::vector<int> &fds, int ms)
{
    QThread::msleep(ms);
    int open = 0;
    for (int fd : fds) {
        pollfd p{fd, POLLIN, 0};
        // With a zero time-out poll() returns 0 when nothing is pending. These connections sent no
        // request and expect no data, so an event means the server closed its end.
        if (poll(&p, 1, 0) == 0)
            ++open;
    }
    return open;
}

} // namespace

// Runs the sections in turn and prints their figures. The exit status is 1 only when a server does
// not start; a "NO" or "OVER THE LIMIT" in the output does not change it, so the text has to be
// read.
int main()
{
    signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    // The idle test holds 1,000 sockets at once, close to the common soft limit of 1,024, so the
    // soft limit is raised to the hard one. Child processes inherit it.
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    constexpr int kExchanges = 50000;
    constexpr double kSeconds = 3.0;

    // 1. Request/reply rate. The rate limit is lifted here: one client asks
    // as fast as it can, which the default limit would rightly refuse.
    std::printf("== request/reply on loopback (sequential, at most %d exchanges or %.0f s each)\n", kExchanges,
                kSeconds);
    {
        Server server;
        if (!server.start({"--udp-rate", "1000000", "--udp-burst", "1000000"})) {
            std::printf("checkserver did not start:\n%s\n", server.log.constData());
            return 1;
        }
        int lost = 0;
        const double udp = udpRate(server.udp, kExchanges, kSeconds, &lost);
        std::printf("checkserver  UDP %9.0f replies/s (lost %d)\n", udp, lost);
        std::printf("checkserver  TCP %9.0f replies/s\n", tcpRate(server.tcp, kExchanges, kSeconds));
    }
    const QString socat = QStandardPaths::findExecutable(QStringLiteral("socat"));
    if (socat.isEmpty()) {
        std::printf("socat          not installed, no comparison\n");
    } else {
        // -u makes sed pass on each line at once; otherwise it would hold its output while writing
        // to a pipe and the exchanges would time out. In sed's basic patterns "?" is an ordinary
        // character. CR passes through unchanged, so the reply equals kPong.
        const QString sed = QStringLiteral("SYSTEM:sed -u s/PING?/PONG!/");
        const quint16 udpPort = freePort(SOCK_DGRAM);
        QProcess udpEcho;
        udpEcho.start(socat, {QStringLiteral("UDP4-LISTEN:%1,bind=127.0.0.1").arg(udpPort), sed});
        udpEcho.waitForStarted(5000);
        // waitForStarted() tells only that the process runs, not that its socket is bound yet.
        QThread::msleep(300);
        int lost = 0;
        const double udp = udpRate(udpPort, kExchanges, kSeconds, &lost);
        stopProcess(udpEcho);
        std::printf("socat+sed    UDP %9.0f replies/s (lost %d)\n", udp, lost);

        const quint16 tcpPort = freePort(SOCK_STREAM);
        QProcess tcpEcho;
        tcpEcho.start(socat, {QStringLiteral("TCP4-LISTEN:%1,bind=127.0.0.1,reuseaddr").arg(tcpPort), sed});
        tcpEcho.waitForStarted(5000);
        // socat without fork serves one connection: wait by the clock, not by probing it.
        QThread::msleep(300);
        std::printf("socat+sed    TCP %9.0f replies/s\n", tcpRate(tcpPort, kExchanges, kSeconds));
        stopProcess(tcpEcho);
    }

    // 2. Idle TCP connections.
    std::printf("\n== 1000 idle TCP connections from one address (server run with --max-connections 2000 "
                "--max-per-source 2000)\n");
    {
        Server server;
        // Both limits have to go up: with the defaults, 16 per source would stop the test long
        // before 256 in total. 2,000 leaves room for the extra client that connects while the
        // 1,000 are open.
        if (!server.start({"--max-connections", "2000", "--max-per-source", "2000"}))
            return 1;
        const qint64 pid = server.process.processId();
        const long before = rssKiB(pid);
        const std::vector<int> fds = openConnections(loopback(server.tcp), 1000);
        // Let the server accept everything, then check none was closed.
        const int open = stillOpenAfter(fds, 500);
        const long during = rssKiB(pid);
        // Asked while the idle connections are still open, to show that they do not keep out a new
        // client.
        const bool answers = tcpAnswers(server.tcp);
        for (int fd : fds)
            close(fd);
        QThread::msleep(500);
        const long after = rssKiB(pid);
        std::printf("connections opened %zu, still open %d, normal client answered: %s\n", fds.size(), open,
                    answers ? "yes" : "NO");
        std::printf("server RSS before %ld KiB, with 1000 idle %ld KiB (%.1f KiB each), after closing %ld KiB\n",
                    before, during, (during - before) / 1000.0, after);
    }
    {
        Server server;
        // Only the per-source limit is raised, so the default total of 256 is the one that is
        // reached.
        if (!server.start({"--max-per-source", "2000"}))
            return 1;
        const std::vector<int> fds = openConnections(loopback(server.tcp), 1000);
        const int open = stillOpenAfter(fds, 500);
        std::printf("default cap 256: of %zu connections %d kept open, the rest closed at once\n", fds.size(), open);
        for (int fd : fds)
            close(fd);
    }

    // 3. UDP burst with the default limit (10/s, burst 20 per source).
    std::printf("\n== 100000 UDP datagrams from one source (default rate limit 10/s, burst 20)\n");
    {
        Server server;
        if (!server.start({}))
            return 1;
        const qint64 pid = server.process.processId();
        const long before = rssKiB(pid);
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        // Asks for 4 MiB (4 << 20 = 4,194,304 bytes) so that replies can queue up between two
        // drains; the kernel may grant less.
        int big = 4 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        sockaddr_in to = loopback(server.udp);
        QElapsedTimer clock;
        clock.start();
        int sent = 0;
        int replies = 0;
        for (int i = 0; i < 100000 && clock.elapsed() < 20000; ++i) {
            if (sendto(fd, kPing.constData(), 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) == 7)
                ++sent;
            // Collects replies every 1,000 sends, so that they do not pile up in the receive
            // buffer and go uncounted.
            if (i % 1000 == 0)
                replies += drain(fd);
        }
        const qint64 burstMs = clock.elapsed();
        // Another source's answer comes after every datagram queued before it.
        // Its request may be lost while the server's receive queue is full of
        // the flood, so it asks up to five times.
        int markerTries = 0;
        bool marker = false;
        while (!marker && markerTries < 5) {
            ++markerTries;
            marker = udpAnswers(server.udp, "127.0.0.2");
        }
        // Taken after the marker exchange, since the server may go on answering the queued flood
        // until then and the bucket refills meanwhile.
        const qint64 elapsed = clock.elapsed();
        replies += drain(fd);
        close(fd);
        const long after = rssKiB(pid);
        // Full bucket plus refill: after 1,500 ms that is 20 + 15 = 35, and 1 more for the
        // fraction the division drops.
        const int ceiling = 20 + int(10 * elapsed / 1000) + 1;
        std::printf("sent %d in %lld ms, answered %d (limit allows at most %d in %lld ms)%s\n", sent,
                    static_cast<long long>(burstMs), replies, ceiling, static_cast<long long>(elapsed),
                    replies <= ceiling ? "" : "  OVER THE LIMIT");
        std::printf("another source answered: %s (after %d tries); server RSS before %ld KiB, after %ld KiB\n",
                    marker ? "yes" : "NO", markerTries, before, after);

        // 5000 sources (127.1.x.y), two datagrams each: the table holds at most 4096.
        const long beforeMany = rssKiB(pid);
        int manyReplies = 0;
        std::vector<int> sockets;
        for (int i = 0; i < 5000; ++i) {
            char address[32];
            std::snprintf(address, sizeof address, "127.1.%d.%d", i / 250, i % 250 + 1);
            const int s = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in local = loopback(0, address);
            bind(s, reinterpret_cast<sockaddr *>(&local), sizeof local);
            sendto(s, kPing.constData(), 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            sendto(s, kPing.constData(), 7, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
            sockets.push_back(s);
            // Works in batches of 500 so that the number of open sockets stays bounded. The pause
            // lets replies arrive before a socket is drained and closed; later ones are not
            // counted.
            if (sockets.size() == 500) {
                QThread::msleep(20);
                for (int t : sockets) {
                    manyReplies += drain(t);
                    close(t);
                }
                sockets.clear();
            }
        }
        QThread::msleep(200);
        for (int t : sockets) {
            manyReplies += drain(t);
            close(t);
        }
        const bool normal = udpAnswers(server.udp, "127.0.0.3") && tcpAnswers(server.tcp);
        std::printf("5000 sources x 2 datagrams: %d answered (table of 4096; new sources refused while it is full "
                    "of unrefilled buckets)\n",
                    manyReplies);
        std::printf("server RSS before %ld KiB, after %ld KiB; normal client answered afterwards: %s\n", beforeMany,
                    rssKiB(pid), normal ? "yes" : "NO");
        std::printf("server still running: %s\n", server.process.state() == QProcess::Running ? "yes" : "NO");
    }
    return 0;
}
