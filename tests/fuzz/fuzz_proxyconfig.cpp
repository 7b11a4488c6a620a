// What the computer's proxy configuration hands over: a PAC script's answer,
// GNOME's settings as gsettings lists them (and their ignore list), a
// resolv.conf's search domains for WPAD, and a 407's Proxy-Authenticate
// field values as the proxy line lists them. The first byte picks the
// parser; the rest is its input.
#include "codec/AuthSchemes.h"
#include "codec/PacResult.h"
#include "codec/ResolvConf.h"
#include "codec/WpadCandidates.h"
#include "sysproxy/GnomeProxySettings.h"
#include "tests/fuzz/FuzzCheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzing::InputSteer steer(data, size);
    const unsigned which = steer.byte() % 4;
    const QByteArray bytes(reinterpret_cast<const char *>(steer.data()), qsizetype(steer.size()));
    switch (which) {
    case 0: {
        const PacResult::Parsed parsed = PacResult::parse(QString::fromUtf8(bytes));
        // A readable answer has at least one entry (empty reads as DIRECT).
        VCFZ_CHECK(!parsed.ok() || !parsed.entries.isEmpty());
        for (const PacResult::Entry &e : parsed.entries) {
            if (e.kind == PacResult::Entry::Kind::Direct)
                continue;
            // Nothing that could leave host:port when it goes into a request.
            VCFZ_CHECK(e.port >= 1 && e.port <= 65535 && !e.host.isEmpty());
            for (const QChar c : e.host)
                VCFZ_CHECK(c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'/' && c != u'@');
        }
        break;
    }
    case 1: {
        const GnomeProxySettings s = GnomeProxySettings::parse(bytes);
        VCFZ_CHECK(s.httpPort >= 0 && s.httpPort <= 65535 && s.httpsPort >= 0 && s.httpsPort <= 65535);
        (void)s.ignores(QStringLiteral("vpn.corp.vctest"));
        (void)s.ignores(QStringLiteral("198.18.0.10"));
        break;
    }
    case 2:
        for (const QString &url : WpadCandidates::urls(ResolvConf::parse(bytes).searchDomains)) {
            VCFZ_CHECK(url.startsWith(QLatin1String("http://wpad.")) && url.endsWith(QLatin1String("/wpad.dat")));
            VCFZ_CHECK(!url.mid(7, url.size() - 16).contains(u'/') && !url.contains(u'@'));
        }
        break;
    default: {
        const QStringList offered = proxyhttp::offeredSchemes(bytes.split('\n'));
        VCFZ_CHECK(offered.size() <= proxyhttp::kMaxSchemesListed);
        for (const QString &scheme : offered)
            VCFZ_CHECK(!scheme.isEmpty() && scheme.size() <= proxyhttp::kMaxSchemeNameChars);
        (void)proxyhttp::offeredSchemesText(offered);
        break;
    }
    }
    return 0;
}
