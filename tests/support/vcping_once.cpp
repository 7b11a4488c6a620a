// One ping with TPing's own settings, for tests that must run it as another
// user: prints the events, one per line, and exits 0.
#include "common/ProbeWaits.h"
#include "components/net/TPing.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QTextStream out(stdout);
    TPing ping(ProbeWaits::kPingMs);
    ping.Address = QString::fromLocal8Bit(argv[1]);
    ping.OnEchoRequest = [&](TPing *, TPing *icmp) { out << "request " << icmp->Address << '\n'; };
    ping.OnEchoReply = [&](TPing *, TPing *icmp, int status) {
        out << "reply " << status << ' ' << icmp->Address << '\n';
    };
    ping.Ping();
    return 0;
}
