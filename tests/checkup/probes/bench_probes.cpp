// Benchmarks of the probe waits (run by hand, not a test):
//  1. CPU time used while a probe waits 4000 ms for its time-out.
//  2. PacketTime of a TCP request/reply on loopback against a plain blocking
//     measurement of the same exchange in the same run.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "checkup/probes/SocketProbe.h"
#include "tests/support/ProbeDriver.h"

namespace {

double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// A line echo server on its own thread: answers each "PING?\r\n" at once.
class EchoServer
{
public:
    EchoServer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        ::listen(m_fd, 16);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~EchoServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_fd);
    }
    quint16 port() const { return m_port; }

private:
    void run()
    {
        std::vector<int> clients;
        while (!m_stop) {
            std::vector<pollfd> fds{{m_fd, POLLIN, 0}};
            for (int c : clients)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN) {
                const int c = ::accept(m_fd, nullptr, nullptr);
                int one = 1;
                setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                clients.push_back(c);
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char buf[256];
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n <= 0) {
                    ::close(fds[i].fd);
                    clients.erase(std::find(clients.begin(), clients.end(), fds[i].fd));
                    break;
                }
                (void)!::write(fds[i].fd, "PONG!\r\n", 7);
            }
        }
        for (int c : clients)
            ::close(c);
    }
    int m_fd;
    quint16 m_port;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

double blockingExchangeMs(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    const auto start = std::chrono::steady_clock::now();
    (void)!::write(fd, "PING?\r\n", 7);
    char buf[16];
    size_t got = 0;
    while (got < 7) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    const auto end = std::chrono::steady_clock::now();
    ::close(fd);
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

class BenchProbes
{
public:
    static int run()
    {
        ProbeDriver w;

        // 1. A silent UDP peer: the probe waits its full 4000 ms.
        const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(silent, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(silent, reinterpret_cast<sockaddr *>(&a), &len);
        const double cpuBefore = cpuMs();
        QElapsedTimer wall;
        wall.start();
        const bool passed = w.run<UdpEchoProbe>(ntohs(a.sin_port), QStringLiteral("127.0.0.1"));
        const double wallMs = wall.nsecsElapsed() / 1e6;
        const double cpu = cpuMs() - cpuBefore;
        ::close(silent);
        std::printf("wait: result=%d wall=%.1f ms cpu=%.2f ms (%.3f %% of the wait)\n", passed, wallMs, cpu,
                    100.0 * cpu / wallMs);

        // 2. The packet time against a blocking measurement, interleaved.
        EchoServer server;
        std::vector<double> probe, plain, diff;
        for (int i = 0; i < 200; ++i) {
            if (!w.run<TcpEchoProbe>(server.port(), QStringLiteral("127.0.0.1")))
                continue;
            probe.push_back(w.packetTime());
            plain.push_back(blockingExchangeMs(server.port()));
            diff.push_back(probe.back() - plain.back());
        }
        std::printf("packet time over %zu exchanges: probe median %.3f ms, blocking median %.3f ms, "
                    "median difference %.3f ms\n",
                    diff.size(), median(probe), median(plain), median(diff));
        return 0;
    }
};

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    return BenchProbes::run();
}
