// What a proxy auto-config script's answer says, and where WPAD looks.
#include <QTest>

#include "codec/PacResult.h"
#include "codec/ResolvConf.h"
#include "codec/WpadCandidates.h"
#include "sysproxy/GnomeProxySettings.h"

using Entry = PacResult::Entry;

class TestPacResult : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void searchDomains_data();
    void searchDomains();
    void wpadUrls_data();
    void wpadUrls();
    void gnomeListing();
    void gnomeIgnoreList_data();
    void gnomeIgnoreList();
};

namespace {
Entry direct()
{
    return Entry{Entry::Kind::Direct, QStringLiteral("DIRECT"), QString(), 0};
}
Entry entry(Entry::Kind kind, const char *keyword, const char *host, int port)
{
    return Entry{kind, QString::fromLatin1(keyword), QString::fromLatin1(host), port};
}
} // namespace

void TestPacResult::parse_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QList<Entry>>("entries");
    QTest::addColumn<QString>("texts"); // the entries' text, or "error: " and the error's start

    using K = Entry::Kind;
    QTest::addRow("DIRECT") << "DIRECT" << QList<Entry>{direct()} << "DIRECT";
    QTest::addRow("empty is DIRECT") << "" << QList<Entry>{direct()} << "DIRECT";
    QTest::addRow("one proxy") << "PROXY proxy.corp.test:3128"
                               << QList<Entry>{entry(K::Proxy, "PROXY", "proxy.corp.test", 3128)}
                               << "PROXY proxy.corp.test:3128";
    QTest::addRow("failover, then direct") << "PROXY a.test:3128; PROXY 198.18.0.2:8080;DIRECT"
                                           << QList<Entry>{entry(K::Proxy, "PROXY", "a.test", 3128),
                                                           entry(K::Proxy, "PROXY", "198.18.0.2", 8080), direct()}
                                           << "PROXY a.test:3128; PROXY 198.18.0.2:8080; DIRECT";
    QTest::addRow("lower case, blanks, trailing ;")
        << "  proxy   a.test:80 ;  direct ; " << QList<Entry>{entry(K::Proxy, "PROXY", "a.test", 80), direct()}
        << "PROXY a.test:80; DIRECT";
    QTest::addRow("SOCKS") << "SOCKS s.test:1080" << QList<Entry>{entry(K::Socks, "SOCKS", "s.test", 1080)}
                           << "SOCKS s.test:1080";
    QTest::addRow("SOCKS5 then PROXY") << "SOCKS5 s.test:1080; PROXY p.test:3128"
                                       << QList<Entry>{entry(K::Socks, "SOCKS5", "s.test", 1080),
                                                       entry(K::Proxy, "PROXY", "p.test", 3128)}
                                       << "SOCKS5 s.test:1080; PROXY p.test:3128";
    QTest::addRow("HTTPS") << "HTTPS p.test:443" << QList<Entry>{entry(K::Https, "HTTPS", "p.test", 443)}
                           << "HTTPS p.test:443";
    QTest::addRow("HTTP is PROXY") << "HTTP p.test:8080" << QList<Entry>{entry(K::Proxy, "HTTP", "p.test", 8080)}
                                   << "HTTP p.test:8080";
    QTest::addRow("IPv6 in brackets") << "PROXY [fd00::1]:3128"
                                      << QList<Entry>{entry(K::Proxy, "PROXY", "fd00::1", 3128)}
                                      << "PROXY [fd00::1]:3128";
    QTest::addRow("no port") << "PROXY p.test" << QList<Entry>{} << "error: \"PROXY p.test\" names no host:port";
    QTest::addRow("port 0") << "PROXY p.test:0" << QList<Entry>{} << "error: \"PROXY p.test:0\" names no host:port";
    QTest::addRow("port too big") << "PROXY p.test:65536" << QList<Entry>{} << "error: \"PROXY p.test:65536\"";
    QTest::addRow("port with letters") << "PROXY p.test:31x8" << QList<Entry>{} << "error: \"PROXY p.test:31x8\"";
    QTest::addRow("unknown keyword") << "FTP f.test:21" << QList<Entry>{} << "error: \"FTP f.test:21\" is not";
    QTest::addRow("DIRECT with an address") << "DIRECT p.test:1" << QList<Entry>{} << "error: \"DIRECT p.test:1\"";
    QTest::addRow("a path in the host") << "PROXY p.test/x:80" << QList<Entry>{} << "error: \"PROXY p.test/x:80\"";
    QTest::addRow("a user in the host") << "PROXY u@p.test:80" << QList<Entry>{} << "error: \"PROXY u@p.test:80\"";
    QTest::addRow("too long") << QString(PacResult::kMaxAnswerChars + 1, u'D') << QList<Entry>{}
                              << "error: the answer is longer than";
}

void TestPacResult::parse()
{
    QFETCH(QString, answer);
    QFETCH(QList<Entry>, entries);
    QFETCH(QString, texts);
    const PacResult::Parsed parsed = PacResult::parse(answer);
    if (texts.startsWith(QLatin1String("error: "))) {
        QVERIFY2(parsed.error.startsWith(texts.mid(7)), qPrintable(parsed.error));
        return;
    }
    QVERIFY2(parsed.ok(), qPrintable(parsed.error));
    QCOMPARE(parsed.entries, entries);
    QStringList got;
    for (const Entry &e : parsed.entries)
        got << e.text();
    QCOMPARE(got.join(QStringLiteral("; ")), texts);
}

void TestPacResult::searchDomains_data()
{
    QTest::addColumn<QByteArray>("conf");
    QTest::addColumn<QStringList>("domains");
    QTest::addRow("search") << QByteArray("nameserver 198.18.0.2\nsearch corp.vctest lab.vctest\n")
                            << QStringList{"corp.vctest", "lab.vctest"};
    QTest::addRow("domain") << QByteArray("domain Corp.VCTest\nnameserver 198.18.0.2\n") << QStringList{"corp.vctest"};
    QTest::addRow("the last line wins") << QByteArray("search a.vctest\ndomain b.vctest\n") << QStringList{"b.vctest"};
    QTest::addRow("comments") << QByteArray("# search x.vctest\nsearch c.vctest # old\n") << QStringList{"c.vctest"};
    QTest::addRow("none") << QByteArray("nameserver 127.0.0.53\noptions edns0\n") << QStringList{};
    QTest::addRow("root only") << QByteArray("search .\n") << QStringList{};
}

void TestPacResult::searchDomains()
{
    QFETCH(QByteArray, conf);
    QFETCH(QStringList, domains);
    QCOMPARE(ResolvConf::parse(conf).searchDomains, domains);
}

void TestPacResult::wpadUrls_data()
{
    QTest::addColumn<QStringList>("domains");
    QTest::addColumn<QStringList>("urls");
    QTest::addRow("two labels") << QStringList{"corp.vctest"} << QStringList{"http://wpad.corp.vctest/wpad.dat"};
    QTest::addRow("devolution stops above the top level")
        << QStringList{"a.b.corp.vctest"}
        << QStringList{"http://wpad.a.b.corp.vctest/wpad.dat", "http://wpad.b.corp.vctest/wpad.dat",
                       "http://wpad.corp.vctest/wpad.dat"};
    QTest::addRow("a single label gets none") << QStringList{"vctest"} << QStringList{};
    // The Public Suffix List decides where the organisation ends.
    QTest::addRow("co.uk: never wpad.co.uk")
        << QStringList{"corp.example.co.uk"}
        << QStringList{"http://wpad.corp.example.co.uk/wpad.dat", "http://wpad.example.co.uk/wpad.dat"};
    QTest::addRow("com.au: never wpad.com.au")
        << QStringList{"it.example.com.au"}
        << QStringList{"http://wpad.it.example.com.au/wpad.dat", "http://wpad.example.com.au/wpad.dat"};
    QTest::addRow("a private suffix: never wpad.github.io")
        << QStringList{"team.github.io"} << QStringList{"http://wpad.team.github.io/wpad.dat"};
    QTest::addRow("a public suffix itself gets none") << QStringList{"co.uk", "com.au", "github.io"} << QStringList{};
    QTest::addRow("a known top level alone gets none") << QStringList{"com"} << QStringList{};
    QTest::addRow("upper case is the same name")
        << QStringList{"Corp.Example.CO.UK"}
        << QStringList{"http://wpad.corp.example.co.uk/wpad.dat", "http://wpad.example.co.uk/wpad.dat"};
    QTest::addRow("trailing dot, repeats")
        << QStringList{"corp.vctest.", "x.corp.vctest"}
        << QStringList{"http://wpad.corp.vctest/wpad.dat", "http://wpad.x.corp.vctest/wpad.dat"};
    QTest::addRow("nothing that is no host name")
        << QStringList{"a/b.vctest", "x@y.vctest", "a b.vctest"} << QStringList{};
}

void TestPacResult::wpadUrls()
{
    QFETCH(QStringList, domains);
    QFETCH(QStringList, urls);
    QCOMPARE(WpadCandidates::urls(domains), urls);
}

void TestPacResult::gnomeListing()
{
    // As gsettings list-recursively prints it (some keys left out).
    const QByteArray listing = "org.gnome.system.proxy autoconfig-url 'http://wpad.corp.vctest/it\\'s.pac'\n"
                               "org.gnome.system.proxy ignore-hosts ['localhost', '127.0.0.0/8', '*.corp.vctest']\n"
                               "org.gnome.system.proxy mode 'manual'\n"
                               "org.gnome.system.proxy use-same-proxy false\n"
                               "org.gnome.system.proxy.http host 'h.vctest'\n"
                               "org.gnome.system.proxy.http port 8080\n"
                               "org.gnome.system.proxy.https host ''\n"
                               "org.gnome.system.proxy.https port 0\n"
                               "org.gnome.system.proxy.socks host 's.vctest'\n"
                               "org.gnome.system.proxy.socks port 1080\n";
    const GnomeProxySettings s = GnomeProxySettings::parse(listing);
    QCOMPARE(s.mode, QStringLiteral("manual"));
    QCOMPARE(s.autoconfigUrl, QStringLiteral("http://wpad.corp.vctest/it's.pac"));
    QCOMPARE(s.ignoreHosts, (QStringList{"localhost", "127.0.0.0/8", "*.corp.vctest"}));
    QCOMPARE(s.useSameProxy, false);
    QCOMPARE(s.httpHost, QStringLiteral("h.vctest"));
    QCOMPARE(s.httpPort, 8080);
    QCOMPARE(s.socksHost, QStringLiteral("s.vctest"));
    QCOMPARE(s.socksPort, 1080);
    QString host;
    int port = 0;
    // No https proxy, and the http one is not to be used for https.
    QVERIFY(!s.httpsProxy(&host, &port));
    GnomeProxySettings same = s;
    same.useSameProxy = true;
    QVERIFY(same.httpsProxy(&host, &port));
    QCOMPARE(host + u':' + QString::number(port), QStringLiteral("h.vctest:8080"));
    QCOMPARE(GnomeProxySettings::parse("").mode, QString());
    QCOMPARE(GnomeProxySettings::parse("org.gnome.system.proxy ignore-hosts @as []\n").ignoreHosts, QStringList());
}

void TestPacResult::gnomeIgnoreList_data()
{
    QTest::addColumn<QStringList>("ignore");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ignored");
    const QStringList list{"localhost", "127.0.0.0/8", "*.corp.vctest", ".lab.vctest", "vpn*.other.vctest"};
    QTest::addRow("exact") << list << "localhost" << true;
    QTest::addRow("*.domain, a subdomain") << list << "vpn.corp.vctest" << true;
    QTest::addRow("*.domain, the domain") << list << "corp.vctest" << true;
    QTest::addRow(".domain") << list << "a.b.lab.vctest" << true;
    QTest::addRow("a lookalike is no subdomain") << list << "vpn.xcorp.vctest" << false;
    QTest::addRow("a pattern") << list << "vpn7.other.vctest" << true;
    QTest::addRow("a pattern, whole name") << list << "x.vpn7.other.vctest" << false;
    QTest::addRow("an address in a network") << list << "127.0.0.2" << true;
    QTest::addRow("an address outside") << list << "198.18.0.10" << false;
    QTest::addRow("case") << list << "VPN.Corp.VCTEST" << true;
    QTest::addRow("nothing listed") << QStringList{} << "vpn.corp.vctest" << false;
}

void TestPacResult::gnomeIgnoreList()
{
    QFETCH(QStringList, ignore);
    QFETCH(QString, host);
    QFETCH(bool, ignored);
    GnomeProxySettings s;
    s.ignoreHosts = ignore;
    QCOMPARE(s.ignores(host), ignored);
}

QTEST_GUILESS_MAIN(TestPacResult)
#include "tst_pac_result.moc"
