// Figures of whole checkups in the test network (root only):
//  1. wall time of a standard and a full checkup with everything open, next
//     to the sum of what the peers and fixed waits cost (the round trips of
//     each exchange measured on their own, the 100 ms start timer): the rest
//     is our own time;
//  2. CPU time of a full checkup against a silent network firewall, as a
//     share of its wall time (the waits must sleep, not spin);
//  3. resident memory and open descriptors over 200 standard checkups in
//     one window;
//  4. with the argument "fast" only: the command line's wall times, fast
//     and sequential side by side, for the standard and the full checkup,
//     each also with --gateway, with everything open and behind a network
//     firewall that drops everything (BENCH_ONLY_DROPS=1 or
//     BENCH_ONLY_OPEN=1: only those;
//     BENCH_SHOW_LINES=1: each first run's lines, with --why, as well).
// Run as root, alone on the machine if possible (about four minutes):
//     QT_QPA_PLATFORM=offscreen build-*/tests/bench_e2e_checkup
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPixmapCache>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/TForm_Main.h"
#include "tests/support/TestBed.h"
#include "tests/support/WindowDriver.h"

namespace {

using Clock = QElapsedTimer;

double ms(const Clock &c)
{
    return double(c.nsecsElapsed()) / 1e6;
}

double median(QList<double> v)
{
    if (v.isEmpty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

sockaddr_in endpoint(const QString &address, int port)
{
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(quint16(port));
    ::inet_pton(AF_INET, address.toLatin1().constData(), &sa.sin_addr);
    return sa;
}

bool readable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeoutMs) == 1;
}

// One exchange as a probe makes it, timed from the socket's creation to the
// answer: connect (TCP), send, wait, read. -1 when it fails.
double tcpExchange(const QString &address, int port, const QByteArray &request)
{
    Clock c;
    c.start();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = endpoint(address, port);
    double result = -1;
    char buffer[256];
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0
        && ::send(fd, request.constData(), size_t(request.size()), 0) == request.size() && readable(fd, 6000)
        && ::recv(fd, buffer, sizeof buffer, 0) > 0)
        result = ms(c);
    ::close(fd);
    return result;
}

double udpExchange(const QString &address, int port, const QByteArray &request)
{
    Clock c;
    c.start();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const sockaddr_in sa = endpoint(address, port);
    double result = -1;
    char buffer[256];
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == 0
        && ::send(fd, request.constData(), size_t(request.size()), 0) == request.size() && readable(fd, 4000)
        && ::recv(fd, buffer, sizeof buffer, 0) > 0)
        result = ms(c);
    ::close(fd);
    return result;
}

quint16 checksum(const unsigned char *data, size_t size)
{
    quint32 sum = 0;
    for (size_t i = 0; i + 1 < size; i += 2)
        sum += quint32(data[i] << 8 | data[i + 1]);
    if (size & 1)
        sum += quint32(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return quint16(~sum);
}

// One ICMP echo of 56 data bytes over a raw socket, as the ping does here.
double icmpEcho(const QString &address)
{
    Clock c;
    c.start();
    const int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0)
        return -1;
    unsigned char packet[8 + 56] = {ICMP_ECHO, 0, 0, 0, 0x12, 0x34, 0, 1};
    const quint16 sum = checksum(packet, sizeof packet);
    packet[2] = quint8(sum >> 8);
    packet[3] = quint8(sum);
    const sockaddr_in sa = endpoint(address, 0);
    double result = -1;
    if (::sendto(fd, packet, sizeof packet, 0, reinterpret_cast<const sockaddr *>(&sa), sizeof sa) == sizeof packet) {
        unsigned char reply[256];
        while (readable(fd, 2000)) {
            const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
            const int header = n > 0 ? (reply[0] & 0x0f) * 4 : 0;
            if (n >= header + 8 && reply[header] == ICMP_ECHOREPLY && reply[header + 4] == 0x12
                && reply[header + 5] == 0x34) {
                result = ms(c);
                break;
            }
        }
    }
    ::close(fd);
    return result;
}

double lookup(const QString &name)
{
    Clock c;
    c.start();
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(name.toLatin1().constData(), nullptr, &hints, &list);
    const double result = rc == 0 ? ms(c) : -1;
    if (list)
        ::freeaddrinfo(list);
    return result;
}

const QByteArray kHardReset = QByteArray::fromHex("000e387670636865636b000000000000");
const QByteArray kPing = QByteArrayLiteral("PING?\r\n");

QByteArray sntpRequest()
{
    QByteArray p(48, '\0');
    p[0] = 0x23;  // LI 0, version 4, mode 3 (client)
    p[40] = 0x11; // a transmit timestamp of our own
    return p;
}

struct PeerCost
{
    QString what;
    double ms;
};

// The peers' share of a run: each exchange that the run makes, alone, the
// median of a few tries.
QList<PeerCost> measurePeers(bool full)
{
    QList<std::pair<QString, std::function<double()>>> items;
    const QString server = full ? vce2::kCheckAddress : vce2::kVpnAddress;
    items.append({QStringLiteral("name lookup"), [=] { return lookup(full ? vce2::kCheckName : vce2::kVpnName); }});
    items.append({QStringLiteral("ICMP echo"), [=] { return icmpEcho(server); }});
    if (full) {
        for (int port : {80, 1194, 500, 4500})
            items.append({QStringLiteral("UDP echo %1").arg(port), [=] { return udpExchange(server, port, kPing); }});
        for (int port : {80, 443, 1194})
            items.append({QStringLiteral("TCP echo %1").arg(port), [=] { return tcpExchange(server, port, kPing); }});
    } else {
        for (int port : {80, 443, 1194})
            items.append(
                {QStringLiteral("OpenVPN reset %1").arg(port), [=] { return tcpExchange(server, port, kHardReset); }});
    }
    items.append({QStringLiteral("SNTP query"), [] { return udpExchange(vce2::kNtpAddress, 123, sntpRequest()); }});
    QList<PeerCost> costs;
    for (const auto &[what, measure] : items) {
        QList<double> tries;
        for (int i = 0; i < 5; ++i)
            tries << measure();
        costs.append({what, median(tries)});
    }
    return costs;
}

long rssKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLong() * (::sysconf(_SC_PAGESIZE) / 1024) : -1;
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size()) - 1;
}

double cpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

bool wallTimes(bool full, int runs, bool shown)
{
    vce2::CheckupSettings s = vce2::testNetworkSettings();
    s.allPorts = full;
    vce2::WindowDriver driver;
    if (!driver.open(s))
        return false;
    // Hidden, the window paints nothing: the difference is the drawing of
    // the new rows, which happens while the probes pump.
    if (!shown)
        driver.window()->hide();
    // The check server answers a source at most 10 times a second after a
    // burst of 20: let its budget fill up before and after the series.
    const auto refill = [full] {
        if (full)
            QTest::qWait(2500);
    };
    refill();
    QList<double> walls;
    QList<std::pair<double, QString>> timeline;
    Clock c;
    QObject::connect(driver.window(), &TForm_Main::resultAdded, driver.window(),
                     [&](ResultStatus, const QString &text) {
                         timeline.append({ms(c), text.left(60)});
                     });
    for (int i = 0; i < runs + 1; ++i) {
        timeline.clear();
        driver.start();
        c.start();
        if (!driver.waitForEnd(30000))
            return false;
        if (i > 0) // the first run pays for first-use costs
            walls << ms(c);
        for (const vce2::Row &row : driver.lines())
            if (row.status == ResultStatus::Failed) {
                std::printf("  unexpected failure line: %s\n", qPrintable(row.text));
                return false;
            }
        // The check server limits UDP answers per source to 10 a second.
        if (full)
            QTest::qWait(500);
    }
    refill();
    const QList<PeerCost> peers = measurePeers(full);
    refill();
    double sum = 100; // the start timer
    std::printf("\n%s checkup, everything open (%d runs, window %s)\n", full ? "full port" : "standard", runs,
                shown ? "shown" : "hidden");
    std::printf("  wall time: median %.1f ms, min %.1f, max %.1f\n", median(walls),
                *std::min_element(walls.begin(), walls.end()), *std::max_element(walls.begin(), walls.end()));
    std::printf("  start timer          100.0 ms\n");
    for (const PeerCost &p : peers) {
        std::printf("  %-20s %6.2f ms\n", qPrintable(p.what), p.ms);
        sum += std::max(0.0, p.ms);
    }
    std::printf("  sum of fixed waits and peers: %.1f ms; our own: %.1f ms (goal < 20 ms)\n", sum, median(walls) - sum);
    std::printf("  rows of the last run, ms after the click:\n");
    for (const auto &[at, text] : timeline)
        std::printf("    %7.2f  %s\n", at, qPrintable(text));
    return true;
}

bool cpuOfSilentFull()
{
    vce2::Firewalls fw;
    if (!fw.setServer(vce2::networkFirewallDropAll()))
        return false;
    vce2::CheckupSettings s = vce2::testNetworkSettings();
    s.allPorts = true;
    vce2::WindowDriver driver;
    if (!driver.open(s))
        return false;
    const double cpuBefore = cpuMs();
    Clock c;
    driver.start();
    c.start();
    const bool ended = driver.waitForEnd(90000);
    const double wall = ms(c);
    const double cpu = cpuMs() - cpuBefore;
    fw.clear();
    if (!ended)
        return false;
    std::printf("\nfull port checkup, network firewall drops all\n");
    std::printf("  wall %.0f ms, CPU %.1f ms = %.3f %% of wall (goal < 1 %%)\n", wall, cpu, 100.0 * cpu / wall);
    return true;
}

bool memoryOver200(vce2::WindowDriver &driver, const char *title)
{
    std::printf("\n200 standard checkups in one window, everything open%s\n", title);
    std::printf("  %5s %9s %5s %9s\n", "run", "RSS KiB", "fds", "wall ms");
    const QList<int> report = {1, 2, 5, 10, 25, 50, 100, 150, 200};
    Clock total;
    total.start();
    for (int run = 1; run <= 200; ++run) {
        Clock c;
        driver.start();
        c.start();
        if (!driver.waitForEnd(30000))
            return false;
        if (report.contains(run)) {
            QCoreApplication::processEvents(); // deferred deletions of the run
            std::printf("  %5d %9ld %5d %9.1f\n", run, rssKiB(), openDescriptors(), ms(c));
        }
    }
    std::printf("  200 runs in %.1f s\n", total.elapsed() / 1000.0);
    return true;
}

constexpr int kPauseBetweenRunsMs = 5000;

// The command line's wall time from start to exit, median of `runs`.
double cliMedianMs(const QStringList &args, int runs)
{
    QList<double> walls;
    for (int i = 0; i < runs; ++i) {
        // Runs back to back would measure the peers' limits, not ours: the
        // check server answers a source 20 datagrams at once and 10 a
        // second after that, and the kernel sends a host about one ICMP
        // error a second after a burst of six. A pause lets both refill.
        QTest::qWait(kPauseBetweenRunsMs);
        QProcess cli;
        Clock c;
        c.start();
        cli.start(QStringLiteral(VPNCHECKUP_BINARY_DIR "/tools/cli/vpncheckup-cli"), args);
        if (!cli.waitForFinished(120000)) {
            std::printf("  %s did not end\n", qPrintable(args.join(u' ')));
            return -1;
        }
        walls << ms(c);
        // BENCH_SHOW_LINES=1: the lines of each first run, to compare the
        // modes' results beside their times.
        if (i == 0 && qEnvironmentVariableIsSet("BENCH_SHOW_LINES"))
            std::printf("%s", cli.readAllStandardOutput().constData());
    }
    return median(walls);
}

// The whole benchmark inside its test network: the fast table alone runs
// about 24 command lines behind a dropping firewall, most of them for tens of
// seconds.
constexpr int kBenchLimitMs = 30 * 60 * 1000;

bool fastAgainstSequential(int runs)
{
    QTemporaryDir dir;
    const vce2::CheckupSettings s = vce2::testNetworkSettings();
    const QString ini = dir.filePath(QStringLiteral("bench.INI"));
    QFile file(ini);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QStringLiteral("[GENERAL]\nvservername_ip=%1\nvservername=%2\nvovpnserverip=%3\nvovpnservername=%4\n")
                   .arg(s.checkServerIp, s.checkServerName, s.vpnServerIp, s.vpnServerName)
                   .toUtf8());
    file.close();
    std::printf("\ncommand line, fast against sequential (median of %d runs, ms)\n", runs);
    std::printf("  %-34s %10s %10s\n", "", "sequential", "fast");
    const bool onlyDrops = qEnvironmentVariableIsSet("BENCH_ONLY_DROPS");
    const bool onlyOpen = qEnvironmentVariableIsSet("BENCH_ONLY_OPEN");
    for (const bool drop : {false, true}) {
        if ((onlyDrops && !drop) || (onlyOpen && drop))
            continue;
        vce2::Firewalls fw;
        if (drop && !fw.setServer(vce2::networkFirewallDropAll())) {
            std::printf("  the firewall was not set: %s\n", qPrintable(fw.error()));
            return false;
        }
        for (const bool full : {false, true}) {
            for (const bool gateway : {false, true}) {
                QStringList args{"--ini", ini, "--ntp-host", s.ntpHost};
                if (full)
                    args << "--all-ports";
                if (gateway)
                    args << "--gateway";
                if (qEnvironmentVariableIsSet("BENCH_SHOW_LINES"))
                    args << "--why";
                const double sequential = cliMedianMs(args + QStringList{"--sequential"}, runs);
                const double fast = cliMedianMs(args + QStringList{"--fast"}, runs);
                std::printf("  %-34s %10.0f %10.0f\n",
                            qPrintable(QStringLiteral("%1%2, %3")
                                           .arg(full ? "full" : "standard", gateway ? " --gateway" : "",
                                                drop ? "network drops all" : "open")),
                            sequential, fast);
                std::fflush(stdout);
            }
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    return vce2::main(
        argc, argv,
        [](int argc, char **argv) {
            QApplication app(argc, argv);
            if (qEnvironmentVariableIsEmpty("TESTNETWORK_INSIDE")) {
                std::fprintf(stderr, "run as root: the benchmark needs its test network\n");
                return 1;
            }
            if (argc > 1 && QByteArray(argv[argc - 1]) == "fast")
                return fastAgainstSequential(3) ? 0 : 1;
            bool ok = wallTimes(false, 21, true) && wallTimes(false, 21, false) && wallTimes(true, 11, true)
                      && wallTimes(true, 11, false) && cpuOfSilentFull();
            vce2::WindowDriver driver;
            ok = ok && driver.open(vce2::testNetworkSettings()) && memoryOver200(driver, "");
            // Every row gets an icon of its own, and each one drawn leaves its
            // pixmaps in the application's pixmap cache (10 MiB by default).
            // Without that cache the rest must stay flat.
            QPixmapCache::setCacheLimit(0);
            ok = ok && memoryOver200(driver, ", pixmap cache off");
            std::fflush(stdout);
            return ok ? 0 : 1;
        },
        kBenchLimitMs);
}
