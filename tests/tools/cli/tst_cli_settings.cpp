// Where vpncheckup-cli finds its settings and how loudly it says so: a copy
// of the real program in a folder of the test's own, with settings files of
// every case and kind beside it. Nothing here probes: the runs are dry runs,
// or end before the checkup starts.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

// Checks how the command-line program picks its settings file, what it warns about and when it
// refuses to run. Each test makes a fresh temporary folder, writes INI files into it, starts the
// program, then compares exit code, stdout and stderr. Tests about files found beside the program
// start a copy made by copyProgram() through run(), which hands the results back in a Ran; tests
// that name the file with --ini use runCli() instead. The tables in the _data methods feed the
// test of the same name. No state is shared between tests, so they can run in any order.
struct Ran
{
    // Stays -1 when the program did not start, hung or crashed. The tables expect 0, 2 or 3, so
    // such a run cannot pass for an expected result.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// The real program copied to `dir` as vpncheckup-cli, so it reads the
// settings beside it.
QString copyProgram(const QTemporaryDir &dir)
{
    const QString copy = dir.filePath(QStringLiteral("vpncheckup-cli"));
    // QFile::copy() carries the permissions over, so the copy stays executable. It refuses to
    // overwrite, so a second call on the same folder gives an empty path, which the callers test
    // for.
    if (!QFile::copy(cliProgram(), copy))
        return {};
    return copy;
}

// Runs the program to its end and collects both streams separately. A failed start needs no check
// of its own: waitForFinished() returns false for it just as for a timeout, and the caller gets
// the default Ran.
Ran run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForFinished(30000)) {
        // Kills and reaps a program that is still running after 30 seconds, so that it does not
        // outlive the test. Whatever it had written is dropped: the caller sees -1 and two empty
        // streams.
        process.kill();
        process.waitForFinished(5000);
        return ran;
    }
    // After a crash exitCode() has no meaning, so a crash is reported as -1 too.
    ran.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

// True only if the file opened and every byte was accepted. The QFile closes on return, so its
// buffer is flushed before the caller starts the program.
bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray loopbackIni(const char *ip)
{
    return QByteArray("[GENERAL]\nvservername_ip=") + ip + "\nvservername=" + ip + "\nvovpnserverip=" + ip
           + "\nvovpnservername=" + ip + "\n";
}

} // namespace

// Qt Test calls the private slots itself, and runs a slot once for each row of the _data slot that
// bears its name. A new test therefore needs only its declaration here; a renamed one must keep
// its _data partner in step.
class TestCliSettings : public QObject
{
    Q_OBJECT
private slots:
    void whichFileIsRead_data();
    void whichFileIsRead();
    void unreadableIniBesideProgram_data();
    void unreadableIniBesideProgram();
    void noSettingsFileIsUnknownForThePlugin();
    void warningsNameWhatIsWrong_data();
    void warningsNameWhatIsWrong();
    void ntpHostFromTheIni_data();
    void ntpHostFromTheIni();
    void loudSettings_data();
    void loudSettings();
};

// The order within "files" matters: the file at index i is written with address 127.0.80.(i+1),
// and that address later proves which one was read. The rows with two spellings of one name need a
// case-sensitive file system.
void TestCliSettings::whichFileIsRead_data()
{
    QTest::addColumn<QStringList>("files");  // written beside the program, each with its own address
    QTest::addColumn<QString>("read");       // the one that must be read; empty: none
    QTest::addColumn<QByteArray>("warning"); // a piece of a warning on stderr; empty: no warning

    QTest::addRow("own INI") << QStringList{"vpncheckup-cli.INI"} << "vpncheckup-cli.INI" << QByteArray();
    QTest::addRow("own INI in lower case") << QStringList{"vpncheckup-cli.ini"} << "vpncheckup-cli.ini" << QByteArray();
    QTest::addRow("own INI in mixed case") << QStringList{"VpnCheckup-Cli.Ini"} << "VpnCheckup-Cli.Ini" << QByteArray();
    QTest::addRow("the window's INI in lower case")
        << QStringList{"vpncheckup.ini"} << "vpncheckup.ini" << QByteArray();
    QTest::addRow("own INI before the window's")
        << QStringList{"vpncheckup.INI", "vpncheckup-cli.ini"} << "vpncheckup-cli.ini" << QByteArray();
    QTest::addRow("two names differing in case: the exact one")
        << QStringList{"vpncheckup-cli.ini", "vpncheckup-cli.INI"} << "vpncheckup-cli.INI"
        << QByteArray("2 settings files whose names differ only in case");
    // With no exact spelling present, the one that sorts first in byte order is expected, as 'I'
    // comes before 'i'. The warning text fixes both the order of the listing and the choice.
    QTest::addRow("two names differing in case, neither exact")
        << QStringList{"vpncheckup-cli.ini", "vpncheckup-cli.Ini"} << "vpncheckup-cli.Ini"
        << QByteArray("(vpncheckup-cli.Ini, vpncheckup-cli.ini): vpncheckup-cli.Ini is read");
    QTest::addRow("none") << QStringList{} << QString() << QByteArray();
}

void TestCliSettings::whichFileIsRead()
{
    QFETCH(QStringList, files);
    QFETCH(QString, read);
    QFETCH(QByteArray, warning);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = copyProgram(dir);
    QVERIFY(!program.isEmpty());
    for (qsizetype i = 0; i < files.size(); ++i)
        QVERIFY(writeFile(dir.filePath(files[i]), loopbackIni(qPrintable(QStringLiteral("127.0.80.%1").arg(i + 1)))));

    // The dry run prints its settings as JSON, which shows both the path chosen and the values
    // taken from it.
    const Ran ran = run(program, {"--dry-run", "--json"});
    // Without a file the example servers would stand in: refused, and the
    // message says where the file was looked for.
    if (read.isEmpty()) {
        QCOMPARE(ran.exitCode, 2);
        QCOMPARE(ran.out, QByteArray());
        QCOMPARE(ran.err, "vpncheckup-cli: no settings file (" + QFile::encodeName(dir.filePath("vpncheckup-cli.INI"))
                              + "): the built-in example servers are not checked\n");
        // A refused run prints no JSON, so nothing below could be compared.
        return;
    }
    QCOMPARE(ran.exitCode, 0);
    // Output that is not JSON gives an empty object here, and the comparison of "ini" below then
    // fails.
    const QJsonObject s = QJsonDocument::fromJson(ran.out).object();
    const QString path = dir.filePath(read);
    QCOMPARE(s["ini"].toString(), path);
    QCOMPARE(s["iniFound"].toBool(), true);
    // Proves that the contents came from the file named in "ini", not just that its path was
    // reported. indexOf() compares case exactly, so with vpncheckup-cli.ini and vpncheckup-cli.INI
    // listed in that order, reading the latter must give 127.0.80.2.
    QCOMPARE(s["servers"]["checkServerIp"].toString(), QStringLiteral("127.0.80.%1").arg(files.indexOf(read) + 1));
    // Only the start is compared, because warnings may follow on stderr.
    QVERIFY2(ran.err.startsWith("vpncheckup-cli: settings read from " + QFile::encodeName(path) + '\n'),
             ran.err.constData());
    const QJsonArray warnings = s["warnings"].toArray();
    if (warning.isEmpty()) {
        QVERIFY2(warnings.isEmpty(), ran.err.constData());
        QVERIFY(!ran.err.contains("warning: "));
    } else {
        // Two clashing files make one warning between them, not one each.
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].toString().contains(QString::fromUtf8(warning)), ran.err.constData());
        QVERIFY2(ran.err.contains("vpncheckup-cli: warning: "), ran.err.constData());
    }
}

// The same fault has two exit codes: 3, UNKNOWN, in the plugin format, and 2 as plain text. "kind"
// is matched by its beginning and its end in the test, so a new kind must keep to those words or
// it falls into the "mode 000" branch.
void TestCliSettings::unreadableIniBesideProgram_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("format");
    QTest::addColumn<int>("exitCode");
    QTest::addRow("a folder of that name, plugin") << "folder" << QStringList{"--format", "nagios"} << 3;
    QTest::addRow("a folder of that name, text") << "folder" << QStringList{} << 2;
    // The exact name wins: a readable file of another case must not hide it.
    QTest::addRow("a folder of that name beside a lower-case file")
        << "folder and lower case" << QStringList{"--format", "nagios"} << 3;
    // root reads a file whatever its mode.
    if (!isRoot()) {
        QTest::addRow("no read permission, plugin") << "mode 000" << QStringList{"--format", "nagios"} << 3;
        QTest::addRow("no read permission, text") << "mode 000" << QStringList{} << 2;
    }
}

// A settings file that is there but cannot be read is a settings error,
// found beside the program as with --ini: never the built-in example
// servers. The window's vpncheckup.INI beside it points at loopback, so a
// program that passed over the unreadable file would probe nothing else.
void TestCliSettings::unreadableIniBesideProgram()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, format);
    QFETCH(int, exitCode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = copyProgram(dir);
    QVERIFY(!program.isEmpty());
    const QString own = dir.filePath("vpncheckup-cli.INI");
    if (kind.startsWith(u"folder")) {
        // A folder with the settings file's name exists but cannot be opened as a file, which
        // gives an unreadable file even to root.
        QVERIFY(QDir(dir.path()).mkdir("vpncheckup-cli.INI"));
        if (kind.endsWith(u"lower case"))
            QVERIFY(writeFile(dir.filePath("vpncheckup-cli.ini"), loopbackIni("127.0.80.1")));
    } else {
        QVERIFY(writeFile(own, loopbackIni("127.0.80.1")));
        // Takes away all permissions, mode 000. The temporary folder can still be removed
        // afterwards, since deleting a file depends on the mode of its folder.
        QVERIFY(QFile::setPermissions(own, {}));
    }
    QVERIFY(writeFile(dir.filePath("vpncheckup.INI"), loopbackIni("127.0.80.2")));

    // These are not dry runs. The loopback NTP host keeps a run that wrongly went ahead from
    // asking the built-in one.
    QStringList arguments = format + QStringList{"--ntp-host", "127.0.80.2"};
    if (!format.isEmpty())
        arguments << "-t"
                  << "20";
    const Ran ran = run(program, arguments);
    QCOMPARE(ran.exitCode, exitCode);
    // As text, the error goes to stderr and stdout stays empty; a plugin puts it on stdout, where
    // the monitoring engine reads it. Only the start is compared in both cases, because the
    // system's reason that follows differs between a folder and a missing permission.
    if (format.isEmpty()) {
        QCOMPARE(ran.out, QByteArray());
        QVERIFY2(ran.err.startsWith("vpncheckup-cli: Cannot read the settings file " + QFile::encodeName(own)),
                 ran.err.constData());
    } else {
        QVERIFY2(ran.out.startsWith("VPNCHECKUP UNKNOWN - Cannot read the settings file " + QFile::encodeName(own)
                                    + ": the settings file cannot be opened: "),
                 ran.out.constData());
        // A single newline: the plugin's answer is one line and nothing more.
        QCOMPARE(ran.out.count('\n'), 1);
    }
}

// A plugin that checks the documentation addresses tells an engine nothing.
void TestCliSettings::noSettingsFileIsUnknownForThePlugin()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = copyProgram(dir);
    QVERIFY(!program.isEmpty());
    // Without --dry-run, so the refusal must come from a real checkup's start. The folder holds
    // nothing but the program.
    const Ran ran = run(program, {"--format", "nagios", "--ntp-host", "127.0.80.2"});
    // 3 is UNKNOWN to a monitoring engine. The same missing file ends a dry run with 2, as
    // whichFileIsRead() checks.
    QCOMPARE(ran.exitCode, 3);
    QCOMPARE(ran.out, "VPNCHECKUP UNKNOWN - no settings file (" + QFile::encodeName(dir.filePath("vpncheckup-cli.INI"))
                          + "): the built-in example servers are not checked\n");
    // Nothing on stderr, which engines such as Icinga 2 read with stdout.
    QCOMPARE(ran.err, QByteArray());
}

// Each row gives a whole INI file and the warnings it must cause, no more and no fewer. The last
// column shows that a warning changes nothing: the address is used just as it was written.
void TestCliSettings::warningsNameWhatIsWrong_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("warnings"); // pieces, one per warning, in order
    QTest::addColumn<QString>("vpnServerIp");  // as used all the same

    const QByteArray good = "[GENERAL]\nvservername_ip=127.0.80.1\nvovpnserverip=127.0.80.2\n";
    QTest::addRow("clean") << good << QStringList{} << "127.0.80.2";
    // The name keys may hold host names without a warning; only the two address keys are held to
    // the IPv4 form.
    QTest::addRow("the example file's keys") << good
                                                    + "vservername=c.test\nvovpnservername=v.test\nApplicationName=X\n"
                                                      "vovpnprofile=site.ovpn\nvntphost=127.0.80.3\n"
                                             << QStringList{} << "127.0.80.2";
    QTest::addRow("keys in any case") << QByteArray("[general]\nVSERVERNAME_IP=127.0.80.1\nVovpnServerIp=127.0.80.2\n")
                                      << QStringList{} << "127.0.80.2";
    QTest::addRow("address that is a word")
        << QByteArray("[GENERAL]\nvovpnserverip=not-an-ip\n")
        << QStringList{"vovpnserverip=\"not-an-ip\" is not an IPv4 address; it is used as written"} << "not-an-ip";
    // The faulty address is the check server's, so the VPN server's address in the last column
    // must come through unharmed.
    QTest::addRow("address with a fifth part")
        << QByteArray("[GENERAL]\nvservername_ip=127.0.80.1.5\nvovpnserverip=127.0.80.2\n")
        << QStringList{"vservername_ip=\"127.0.80.1.5\" is not an IPv4 address"} << "127.0.80.2";
    // Four parts, as an address should have, but 256 is one more than a part can hold.
    QTest::addRow("address part above 255") << QByteArray("[GENERAL]\nvovpnserverip=127.0.0.256\n")
                                            << QStringList{"is not an IPv4 address"} << "127.0.0.256";
    // An empty value counts as given: it is kept as an empty address and does not fall back to a
    // built-in server.
    QTest::addRow("empty address") << QByteArray("[GENERAL]\nvovpnserverip=\n")
                                   << QStringList{"vovpnserverip=\"\" is not an IPv4 address"} << "";
    QTest::addRow("unknown key") << good + "vovpnserverport=1194\n"
                                 << QStringList{"line 4: unknown key \"vovpnserverport\""} << "127.0.80.2";
    // The whole section gets one warning; its key host=x must not add a second.
    QTest::addRow("a second section") << good + "[PROXY]\nhost=x\n"
                                      << QStringList{"unknown section [PROXY]"} << "127.0.80.2";
}

void TestCliSettings::warningsNameWhatIsWrong()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, warnings);
    QFETCH(QString, vpnServerIp);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("site.INI");
    QVERIFY(writeFile(path, ini));

    // No copy of the program is needed, because --ini names the file outright.
    const CliRun ran = runCli({"--dry-run", "--json", "--ini", path});
    QVERIFY(ran.finished);
    // Warnings alone do not make a run fail.
    QCOMPARE(ran.exitCode, 0);
    const QJsonObject s = QJsonDocument::fromJson(ran.out).object();
    // The run goes as written: values are not mended.
    QCOMPARE(s["servers"]["vpnServerIp"].toString(), vpnServerIp);
    const QJsonArray shown = s["warnings"].toArray();
    // Must come before the loop: QCOMPARE leaves the test on a mismatch, so shown[i] below stays
    // within the array. It also catches a warning that no row expects.
    QCOMPARE(shown.size(), warnings.size());
    for (qsizetype i = 0; i < warnings.size(); ++i) {
        // "PATH: …", or "PATH line N: …" for what has a line.
        QVERIFY2(shown[i].toString().startsWith(path + QStringLiteral(": "))
                     || shown[i].toString().startsWith(path + QStringLiteral(" line ")),
                 qPrintable(shown[i].toString()));
        QVERIFY2(shown[i].toString().contains(warnings[i]), qPrintable(shown[i].toString()));
        // Each warning has to appear twice with the same wording, once in the JSON and once as a
        // complete line on stderr.
        QVERIFY2(ran.err.contains("vpncheckup-cli: warning: " + shown[i].toString().toUtf8() + '\n'),
                 ran.err.constData());
    }
}

// Order of precedence for the NTP host: the command line, then vntphost, then the built-in
// pool.ntp.org. An empty vntphost counts as absent, unlike an empty server address, which is used
// as it stands.
void TestCliSettings::ntpHostFromTheIni_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("ntpHost");
    QTest::addRow("vntphost") << QByteArray("vntphost=127.0.80.9\n") << QStringList{} << "127.0.80.9";
    QTest::addRow("--ntp-host wins") << QByteArray("vntphost=127.0.80.9\n") << QStringList{"--ntp-host", "127.0.80.8"}
                                     << "127.0.80.8";
    QTest::addRow("no key: built-in") << QByteArray() << QStringList{} << "pool.ntp.org";
    QTest::addRow("empty key: built-in") << QByteArray("vntphost=\n") << QStringList{} << "pool.ntp.org";
}

// A dry run: the NTP host is shown, never asked.
void TestCliSettings::ntpHostFromTheIni()
{
    QFETCH(QByteArray, key);
    QFETCH(QStringList, arguments);
    QFETCH(QString, ntpHost);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("site.INI");
    // The key follows the last line of loopbackIni(), so it belongs to [GENERAL].
    QVERIFY(writeFile(path, loopbackIni("127.0.80.1") + key));
    const QByteArray before = loopbackIni("127.0.80.1") + key;
    const CliRun ran = runCli(QStringList{"--dry-run", "--json", "--ini", path} + arguments);
    QCOMPARE(ran.exitCode, 0);
    QCOMPARE(QJsonDocument::fromJson(ran.out).object()["ntpHost"].toString(), ntpHost);
    // Read, never written.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Compares every byte, so even a rewrite that kept the same settings in another layout or
    // order would fail.
    QCOMPARE(file.readAll(), before);
}

// Each row lists everything the program may say on stderr, since the test compares the whole
// stream. Every line holds %1 exactly once, where the test puts the path. Exit code 0 means the
// dry run went ahead, with or without warnings; 2 means it was refused.
void TestCliSettings::loudSettings_data()
{
    QTest::addColumn<QByteArray>("ini"); // "none": no file
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("err"); // lines on stderr after "vpncheckup-cli: ", in order; %1: the path

    const QByteArray both = loopbackIni("127.0.80.1");
    // This and checkOnly each set one server and leave out the other, to show which server a given
    // set of options really needs.
    const QByteArray vpnOnly = "[GENERAL]\nvovpnserverip=127.0.80.2\nvovpnservername=v.test\n";
    const QByteArray checkOnly = "[GENERAL]\nvservername_ip=127.0.80.1\nvservername=c.test\n";
    const QString read = QStringLiteral("settings read from %1");
    const QString noVpn = QStringLiteral("%1: the VPN server is not set (neither vovpnservername nor vovpnserverip "
                                         "in [GENERAL]): the built-in example server is not checked");
    const QString noCheck = QStringLiteral("%1: the check server that \"Check all ports\" probes is not set (neither "
                                           "vservername nor vservername_ip in [GENERAL]): the built-in example "
                                           "server is not checked");

    QTest::addRow("misspelt key: the nearest is named")
        << QByteArray("[GENERAL]\nvovpnserverip=127.0.80.2\nvservername-ip=127.0.80.1\n") << QStringList{} << 0
        << QStringList{read, "warning: %1 line 3: unknown key \"vservername-ip\" (did you mean vservername_ip?)"};
    // Only the final E is missing once case is ignored. The warning quotes the key as written but
    // suggests the lower-case name.
    QTest::addRow("misspelt key in another case")
        << both + "VOVPNSERVERNAM=v.test\n"
        << QStringList{} << 0
        << QStringList{read, "warning: %1 line 6: unknown key \"VOVPNSERVERNAM\" (did you mean vovpnservername?)"};
    // No known key is close, so the line must end after the key, with no suggestion.
    QTest::addRow("unknown key far from all")
        << both + "colour=blue\n"
        << QStringList{} << 0 << QStringList{read, "warning: %1 line 6: unknown key \"colour\""};
    QTest::addRow("no file") << QByteArray("none") << QStringList{} << 2
                             << QStringList{"no settings file (%1): the built-in example servers are not checked"};
    QTest::addRow("no file, all ports") << QByteArray("none") << QStringList{"--all-ports"} << 2
                                        << QStringList{
                                               "no settings file (%1): the built-in example servers are not checked"};
    // The file itself was found and read, so that line still comes first; the refusal follows
    // because the plain run needs the VPN server.
    QTest::addRow("VPN server missing") << checkOnly << QStringList{} << 2 << QStringList{read, noVpn};
    // The full checkup probes the check server alone.
    QTest::addRow("VPN server missing, all ports") << checkOnly << QStringList{"--all-ports"} << 0 << QStringList{read};
    // Adding --gateway makes the VPN server necessary again, so the settings that sufficed for
    // --all-ports alone are refused.
    QTest::addRow("VPN server missing, all ports and the gateway")
        << checkOnly << QStringList{"--all-ports", "--gateway"} << 2 << QStringList{read, noVpn};
    QTest::addRow("check server missing") << vpnOnly << QStringList{} << 0 << QStringList{read};
    // The reverse case: a VPN server alone is enough for a plain run, but --all-ports needs the
    // check server.
    QTest::addRow("check server missing, all ports")
        << vpnOnly << QStringList{"--all-ports"} << 2 << QStringList{read, noCheck};
    // A key given empty is given: the run says what it makes of it.
    QTest::addRow("address given empty") << QByteArray("[GENERAL]\nvovpnserverip=\n") << QStringList{} << 0
                                         << QStringList{read, "warning: %1: vovpnserverip=\"\" is not an IPv4 "
                                                              "address; it is used as written"};
    // A correct key under a misspelt header is not read at all. That gives two warnings, one for
    // the unknown section and one for the absent [GENERAL], and then the refusal, as no VPN server
    // is left.
    QTest::addRow("misspelt section")
        << QByteArray("[GENRAL]\nvovpnserverip=127.0.80.2\n") << QStringList{} << 2
        << QStringList{read, "warning: %1: unknown section [GENRAL] (only [GENERAL] is read)",
                       "warning: %1: no section [GENERAL]: the built-in example servers are used", noVpn};
}

// Through the real program's dry run: what is wrong is said on stderr, and
// a run that would go to the built-in example servers does not start.
void TestCliSettings::loudSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, err);
    // The program's own settings file beside it, where it looks first.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = copyProgram(dir);
    QVERIFY(!program.isEmpty());
    const QString path = dir.filePath("vpncheckup-cli.INI");
    // "none" is a marker, not file contents: the folder then holds only the program, and the path
    // serves just for the expected message.
    if (ini != "none")
        QVERIFY(writeFile(path, ini));

    // The NTP host is set on the command line, so the built-in one plays no part in these rows.
    const Ran ran = run(program, QStringList{"--dry-run", "--ntp-host", "127.0.80.9"} + arguments);
    // Builds the complete stderr from the row: each entry gets the program's prefix, the path in
    // place of %1 and a newline. "settings read from %1" thus becomes one full line ending in the
    // path of vpncheckup-cli.INI.
    QByteArray expected;
    for (const QString &line : err)
        expected += "vpncheckup-cli: " + line.arg(path).toUtf8() + '\n';
    // Equality, not a search: an extra, missing or reordered line fails the row. It stands before
    // the exit code, so a wrong run shows its messages first.
    QCOMPARE(ran.err, expected);
    QCOMPARE(ran.exitCode, exitCode);
    // A refused run must leave stdout empty, so a reader of that stream cannot take half an answer
    // for a result.
    if (exitCode != 0)
        QCOMPARE(ran.out, QByteArray());
    else
        QVERIFY(!ran.out.isEmpty());
}

// Supplies main() with a QCoreApplication, so the test needs no display. The .moc include after it
// is required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestCliSettings)
#include "tst_cli_settings.moc"
