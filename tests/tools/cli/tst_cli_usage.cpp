// The program's command line without a checkup: help, version, usage errors,
// and which settings a run would use (--dry-run sends nothing).
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

class TestCliUsage : public QObject
{
    Q_OBJECT
private slots:
    void helpAndVersion();
    void usageErrors_data();
    void usageErrors();
    void dryRunShowsSettingsWithoutPassword();
    void passwordAskedWithoutEcho();
    void runEndedByError_data();
    void runEndedByError();
    void reportPathIsASymbolicLink();
    void iniEncodings_data();
    void iniEncodings();
    void controlCharactersAreEscapedOnTheTerminal();
    void iniBesideTheRealProgram_data();
    void iniBesideTheRealProgram();
};

void TestCliUsage::helpAndVersion()
{
    const CliRun version = runCli({"--version"});
    QVERIFY(version.finished);
    QCOMPARE(version.exitCode, 0);
    QCOMPARE(version.out, QByteArray("vpncheckup-cli 1.1.3\n"));
    QCOMPARE(version.err, QByteArray());

    const CliRun help = runCli({"--help"});
    QCOMPARE(help.exitCode, 0);
    QVERIFY(help.out.startsWith("Usage: vpncheckup-cli"));
    for (const char *option : {"--all-ports", "--proxy HOST:PORT", "--proxy-user USER", "--ntp-host HOST", "--ini FILE",
                               "--report FILE", "--json", "VPNCHECKUP_PROXY_PASSWORD", "NO_COLOR"})
        QVERIFY2(help.out.contains(option), option);
}

void TestCliUsage::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("reason");

    QTest::addRow("unknown option") << QStringList{"--bogus"} << QByteArray("bogus");
    QTest::addRow("no password option") << QStringList{"--password", "x"} << QByteArray("password");
    QTest::addRow("malformed proxy") << QStringList{"--proxy", "proxy.lan"} << QByteArray("HOST:PORT");
    QTest::addRow("unreadable INI") << QStringList{"--ini", "/nonexistent/vccl.INI"} << QByteArray("cannot read");
    // No variable and no terminal: nothing to ask, so no run with a guessed password.
    QTest::addRow("user but no password source")
        << QStringList{"--proxy", "127.0.0.1:9", "--proxy-user", "alice"} << QByteArray("VPNCHECKUP_PROXY_PASSWORD");
}

void TestCliUsage::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, reason);
    const CliRun run = runCli(args);
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.startsWith("vpncheckup-cli: "), run.err.constData());
    QVERIFY2(run.err.contains(reason), run.err.constData());
}

void TestCliUsage::dryRunShowsSettingsWithoutPassword()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("site.INI");
    QVERIFY(writeIni(ini, {{"vservername_ip", "198.18.77.10"},
                           {"vservername", "check.test"},
                           {"vovpnserverip", "198.18.77.20"},
                           {"vovpnservername", "vpn.test"},
                           {"ApplicationName", "Testportal"}}));
    const QByteArray secret = "vccl-dry-S3cret";
    const QStringList args{"--dry-run",       "--all-ports",  "--ini", ini,          "--proxy",
                           "proxy.test:3128", "--proxy-user", "alice", "--ntp-host", "ntp.test"};

    const CliRun json = runCli(args + QStringList{"--json"}, {{"VPNCHECKUP_PROXY_PASSWORD", secret}});
    QCOMPARE(json.exitCode, 0);
    QJsonParseError error{};
    const QJsonObject s = QJsonDocument::fromJson(json.out, &error).object();
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    QCOMPARE(s["ini"].toString(), ini);
    QCOMPARE(s["iniFound"].toBool(), true);
    QCOMPARE(s["allPorts"].toBool(), true);
    QCOMPARE(s["ntpHost"].toString(), QStringLiteral("ntp.test"));
    QCOMPARE(s["servers"]["checkServerIp"].toString(), QStringLiteral("198.18.77.10"));
    QCOMPARE(s["servers"]["checkServerName"].toString(), QStringLiteral("check.test"));
    QCOMPARE(s["servers"]["vpnServerIp"].toString(), QStringLiteral("198.18.77.20"));
    QCOMPARE(s["servers"]["vpnServerName"].toString(), QStringLiteral("vpn.test"));
    QCOMPARE(s["servers"]["portalName"].toString(), QStringLiteral("Testportal"));
    QCOMPARE(s["proxy"]["host"].toString(), QStringLiteral("proxy.test"));
    QCOMPARE(s["proxy"]["port"].toInt(), 3128);
    QCOMPARE(s["proxy"]["user"].toString(), QStringLiteral("alice"));
    QVERIFY(!json.out.contains(secret) && !json.err.contains(secret));

    const CliRun plain = runCli(args, {{"VPNCHECKUP_PROXY_PASSWORD", secret}});
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(plain.out.contains("Check server  check.test / 198.18.77.10\n"), plain.out.constData());
    QVERIFY(plain.out.contains("Proxy         proxy.test:3128 as alice\n"));
    QVERIFY(!plain.out.contains(secret) && !plain.err.contains(secret));
}

// Over SSH without the variable: asked on the terminal, typed unseen.
void TestCliUsage::passwordAskedWithoutEcho()
{
    const QByteArray typed = "vccl-typed-S3cret";
    // Without a settings file nothing would start, the password prompt
    // included.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString ini = dir.filePath("site.INI");
    QVERIFY(writeIni(ini, {{"vservername_ip", "198.18.77.10"}, {"vovpnserverip", "198.18.77.20"}}));
    const CliRun run = runCliOnTerminal({"--dry-run", "--ini", ini, "--proxy", "proxy.test:3128", "--proxy-user",
                                         "alice"},
                                        {}, 30000, "Proxy password for alice: ", typed + "\n");
    QVERIFY2(run.finished, run.out.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith("Proxy password for alice: "), run.out.constData());
    QVERIFY2(run.out.contains("Proxy         proxy.test:3128 as alice\r\n"), run.out.constData());
    QVERIFY2(!run.out.contains(typed), run.out.constData());
}

void TestCliUsage::runEndedByError_data()
{
    QTest::addColumn<QString>("reportName"); // inside the test's directory; empty: no report
    QTest::addColumn<int>("exitCode");
    QTest::addRow("verdicts failed") << QString() << 1;
    // A name longer than a file name may be: known only when the save opens it.
    QTest::addRow("report not saved: exit 3, no file") << QString(300, u'r') + QStringLiteral(".rtf") << 3;
}

// An empty check server address ends the full checkup with the window's
// error (right after the name lookup of an address: nothing is sent). The
// text the window would show in its error box goes to stderr and the JSON.
void TestCliUsage::runEndedByError()
{
    QFETCH(QString, reportName);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeIni(dir.filePath("empty.INI"), {{"vservername_ip", ""}, {"vservername", "127.0.79.2"}}));
    QStringList args{"--all-ports", "--json", "--ntp-host", "127.0.79.2", "--ini", dir.filePath("empty.INI")};
    if (!reportName.isEmpty())
        args << "--report" << dir.filePath(reportName);

    const CliRun run = runCli(args);
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, exitCode);
    // The settings first (with the warning on the empty address), then the error.
    QVERIFY2(run.err.startsWith("vpncheckup-cli: settings read from "), run.err.constData());
    QVERIFY2(run.err.contains("vservername_ip=\"\" is not an IPv4 address"), run.err.constData());
    QVERIFY2(run.err.contains("\nvpncheckup-cli: error: "), run.err.constData());
    const QJsonObject o = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(o["errors"].toArray().size(), reportName.isEmpty() ? 1 : 2);
    for (const QJsonValue &row : o["summary"].toArray())
        QCOMPARE(row["status"].toString(), QStringLiteral("failed"));
    QVERIFY(o["report"].isNull());
    if (!reportName.isEmpty())
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries) == QStringList{"empty.INI"});
}

// A report path that is a symbolic link is refused before anything runs:
// saving would replace whatever the link names.
void TestCliUsage::reportPathIsASymbolicLink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(writeIni(dir.filePath("empty.INI"), {{"vservername_ip", ""}, {"vservername", "127.0.79.2"}}));
    const QString victim = dir.filePath("victim");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write("precious") == 8);
    file.close();
    QVERIFY(QFile::link(victim, dir.filePath("checkup.rtf")));

    const CliRun run = runCli({"--all-ports", "--ntp-host", "127.0.79.2", "--ini", dir.filePath("empty.INI"),
                               "--report", dir.filePath("checkup.rtf")});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.out, QByteArray());
    QVERIFY2(run.err.contains("is a symbolic link"), run.err.constData());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("precious"));
}

void TestCliUsage::iniEncodings_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected"); // in stdout for 0, in stderr otherwise
    const QString ini = QStringLiteral("[GENERAL]\r\nvservername_ip=127.0.79.2\r\nvservername=check.test\r\n"
                                       "vovpnserverip=127.0.79.2\r\nvovpnservername=vpn.test\r\n"
                                       "ApplicationName=Portal\u00e9\r\n");
    QByteArray utf16le("\xff\xfe");
    for (const QChar c : ini)
        utf16le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8));
    QByteArray utf32le("\xff\xfe\x00\x00", 4);
    for (const QChar c : ini)
        utf32le.append(char(c.unicode() & 0xff)).append(char(c.unicode() >> 8)).append('\0').append('\0');
    // Notepad's "Unicode": read, not silently replaced by the built-in defaults.
    QTest::addRow("UTF-16 with byte-order mark")
        << utf16le << 0 << QByteArray("Check server  check.test / 127.0.79.2\n");
    QTest::addRow("UTF-8 with byte-order mark")
        << QByteArray("\xef\xbb\xbf") + ini.toUtf8() << 0 << QByteArray("Portal        Portal\xc3\xa9\n");
    // Undecodable: a settings error, never the defaults.
    QTest::addRow("UTF-32") << utf32le << 2 << QByteArray("Cannot read the settings file");
}

void TestCliUsage::iniEncodings()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath("site.INI"));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    const CliRun run = runCli({"--dry-run", "--ini", file.fileName()});
    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? run.out : run.err).contains(expected), (run.out + run.err).constData());
    QVERIFY(!run.out.contains("192.0.2."));
}

// Settings reach the terminal with their control characters escaped (C0,
// DEL, C1); the JSON keeps them exactly.
void TestCliUsage::controlCharactersAreEscapedOnTheTerminal()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString portal = QStringLiteral("Port\x1b[2Jal\u009b31m\x7f\tX");
    QVERIFY(writeIni(dir.filePath("site.INI"), {{"vservername_ip", "127.0.79.2"},
                                                {"vservername", "127.0.79.2"},
                                                {"vovpnserverip", "127.0.79.2"},
                                                {"vovpnservername", "127.0.79.2"},
                                                {"ApplicationName", portal}}));
    const QStringList args{"--dry-run", "--ini", dir.filePath("site.INI")};
    const CliRun plain = runCli(args);
    QCOMPARE(plain.exitCode, 0);
    QVERIFY2(plain.out.contains("Portal        Port\\x1B[2Jal\\x9B31m\\x7F\tX\n"), plain.out.constData());
    for (const char c : plain.out)
        QVERIFY2(c == '\n' || c == '\t' || (uchar(c) >= 0x20 && uchar(c) != 0x7F), plain.out.constData());
    QVERIFY(!plain.out.contains("\xc2\x9b"));

    const CliRun json = runCli(args + QStringList{"--json"});
    QCOMPARE(json.exitCode, 0);
    const QJsonObject servers = QJsonDocument::fromJson(json.out).object()["servers"].toObject();
    QCOMPARE(servers["portalName"].toString(), portal);
}

void TestCliUsage::iniBesideTheRealProgram_data()
{
    QTest::addColumn<QString>("iniName");
    QTest::addRow("its own INI") << "vpncheckup-cli.INI";
    QTest::addRow("the window's INI when it is the only one") << "vpncheckup.INI";
}

// Installed, /usr/bin/vpncheckup-cli is a link into /opt/vpncheckup, where
// the administrator puts the INI: the file beside the link must not count.
void TestCliUsage::iniBesideTheRealProgram()
{
    QFETCH(QString, iniName);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("opt") && QDir(dir.path()).mkpath("bin"));
    const QString real = dir.filePath("opt/vpncheckup-cli");
    QVERIFY(QFile::copy(cliProgram(), real));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadUser | QFile::ExeUser));
    const QString link = dir.filePath("bin/vpncheckup-cli");
    QVERIFY(QFile::link(real, link));
    // The standard checkup needs the VPN server named, else nothing starts.
    QVERIFY(writeIni(dir.filePath("opt/" + iniName),
                     {{"vservername_ip", "198.18.77.30"}, {"vovpnserverip", "198.18.77.31"}}));
    QVERIFY(writeIni(dir.filePath("bin/vpncheckup-cli.INI"),
                     {{"vservername_ip", "198.18.77.99"}, {"vovpnserverip", "198.18.77.98"}}));

    QProcess process;
    process.start(link, {"--dry-run", "--json"});
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitCode(), 0);
    const QJsonObject s = QJsonDocument::fromJson(process.readAllStandardOutput()).object();
    QCOMPARE(s["ini"].toString(), QFileInfo(dir.filePath("opt/" + iniName)).canonicalFilePath());
    QCOMPARE(s["servers"]["checkServerIp"].toString(), QStringLiteral("198.18.77.30"));
}

QTEST_GUILESS_MAIN(TestCliUsage)
#include "tst_cli_usage.moc"
