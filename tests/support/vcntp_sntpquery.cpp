// One SNTP query from a fresh process, so that it can run under
// `ip netns exec` with that namespace's hosts and resolv.conf.
// Usage: vcntp_sntpquery HOST [PORT]
// Prints one of "VALID <ms since epoch>", "INVALID", "EXCEPTION <text>",
// then "ELAPSED <ms>".
#include "common/ProbeWaits.h"
#include "components/net/TIdSNTP.h"

#include <QElapsedTimer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST [PORT]\n", argv[0]);
        return 2;
    }
    TIdSNTP sntp(ProbeWaits::kNtpMs);
    sntp.Host = QString::fromLocal8Bit(argv[1]);
    if (argc > 2)
        sntp.Port = quint16(QByteArray(argv[2]).toUShort());

    QElapsedTimer clock;
    clock.start();
    try {
        const QDateTime time = sntp.DateTime();
        if (time.isValid())
            std::printf("VALID %lld\n", static_cast<long long>(time.toMSecsSinceEpoch()));
        else
            std::printf("INVALID\n");
    } catch (const ESntpException &e) {
        std::printf("EXCEPTION %s\n", e.what());
    }
    std::printf("ELAPSED %lld\n", static_cast<long long>(clock.elapsed()));
    sntp.Disconnect();
    return 0;
}
