// The INI reader and the settings path and title rules.
#include <QTemporaryDir>
#include <QtTest>
#include <future>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/ServerSettings.h"
#include "components/io/IniFile.h"

class TstIniFile : public QObject
{
    Q_OBJECT
private slots:
    void readString_data();
    void readString();
    void unreadableFiles();
    void onlyRegularFiles_data();
    void onlyRegularFiles();
    void names();
    void nearestKnownKey_data();
    void nearestKnownKey();
    void iniPath_data();
    void iniPath();
    void title_data();
    void title();
};

void TstIniFile::readString_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    const QByteArray plain = "[GENERAL]\r\nvservername=check.test\r\nApplicationName=Portal\r\n";
    QTest::addRow("plain CRLF") << plain << "vservername"
                                << "check.test";
    QTest::addRow("LF only") << QByteArray("[GENERAL]\nvservername=lf.test\n") << "vservername"
                             << "lf.test";
    QTest::addRow("key case") << plain << "VSERVERNAME"
                              << "check.test";
    QTest::addRow("section case") << QByteArray("[general]\nApplicationName=x\n") << "ApplicationName"
                                  << "x";
    QTest::addRow("mixed case everywhere") << QByteArray("[GeNeRaL]\nAPPLICATIONname = Mixed \n") << "ApplicationName"
                                           << "Mixed";
    QTest::addRow("blanks trimmed") << QByteArray("[GENERAL]\n  vservername   =   a b  \n") << "vservername"
                                    << "a b";
    QTest::addRow("double quotes") << QByteArray("[GENERAL]\nApplicationName=\"Quoted Name\"\n") << "ApplicationName"
                                   << "Quoted Name";
    QTest::addRow("single quotes") << QByteArray("[GENERAL]\nApplicationName='Single'\n") << "ApplicationName"
                                   << "Single";
    QTest::addRow("one pair only") << QByteArray("[GENERAL]\nApplicationName=\"\"x\"\"\n") << "ApplicationName"
                                   << "\"x\"";
    QTest::addRow("unmatched quote kept") << QByteArray("[GENERAL]\nApplicationName=\"x'\n") << "ApplicationName"
                                          << "\"x'";
    QTest::addRow("empty value is empty") << QByteArray("[GENERAL]\nApplicationName=\n") << "ApplicationName"
                                          << "";
    QTest::addRow("empty quotes are empty") << QByteArray("[GENERAL]\nApplicationName=\"\"\n") << "ApplicationName"
                                            << "";
    QTest::addRow("missing key") << plain << "vovpnserverip"
                                 << "<default>";
    QTest::addRow("missing section") << QByteArray("[OTHER]\nvservername=x\n") << "vservername"
                                     << "<default>";
    QTest::addRow("key outside GENERAL") << QByteArray("vservername=top\n[GENERAL]\n[OTHER]\nvservername=o\n")
                                         << "vservername"
                                         << "<default>";
    QTest::addRow("duplicate key: first wins")
        << QByteArray("[GENERAL]\nvservername=one\nvservername=two\n") << "vservername"
        << "one";
    QTest::addRow("utf-8 byte-order mark") << QByteArray("\xEF\xBB\xBF[GENERAL]\nvservername=bom\n") << "vservername"
                                           << "bom";
    QTest::addRow("equals in value") << QByteArray("[GENERAL]\nApplicationName=a=b\n") << "ApplicationName"
                                     << "a=b";
    QTest::addRow("comment line") << QByteArray("[GENERAL]\n;vservername=no\nvservername=yes\n") << "vservername"
                                  << "yes";
    QTest::addRow("latin-1 text") << QByteArray("[GENERAL]\nApplicationName=Port\xE4l\n") << "ApplicationName"
                                  << QString::fromUtf8("Port\xC3\xA4l");
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 131 + 7) % 256);
    QTest::addRow("binary garbage") << garbage << "vservername"
                                    << "<default>";
    QTest::addRow("garbage around a valid section")
        << (garbage + "\n[GENERAL]\nvservername=survives\n" + garbage) << "vservername"
        << "survives";
    QTest::addRow("line of several megabytes")
        << (QByteArray("[GENERAL]\nfiller=") + QByteArray(3 * 1024 * 1024, 'x') + "\nvservername=after\n")
        << "vservername"
        << "after";
}

void TstIniFile::readString()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    const IniFile ini = IniFile::fromBytes(contents);
    QCOMPARE(ini.ReadString(QStringLiteral("GENERAL"), key, QStringLiteral("<default>")), expected);
}

void TstIniFile::unreadableFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A missing file and a directory in the file's place give the defaults;
    // only the missing file is valid: the directory is there and cannot be
    // read, which the caller must not take for "no settings".
    const IniFile missing(dir.filePath(QStringLiteral("none.INI")));
    QCOMPARE(missing.ReadString("GENERAL", "vservername", "d"), QStringLiteral("d"));
    QVERIFY(missing.isValid());
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("dir.INI")));
    const IniFile directory(dir.filePath(QStringLiteral("dir.INI")));
    QCOMPARE(directory.ReadString("GENERAL", "vservername", "d"), QStringLiteral("d"));
    QVERIFY(!directory.isValid());
    QVERIFY2(directory.error().startsWith(QStringLiteral("the settings file cannot be opened: ")),
             qPrintable(directory.error()));
    // Reading never writes: the missing file still does not exist.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("none.INI"))));
}

void TstIniFile::onlyRegularFiles_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read"); // false: refused as no regular file

    QTest::addRow("regular file") << "file" << true;
#ifndef Q_OS_WIN
    // On Windows QFile::link makes a shortcut (.lnk), a file of its own that
    // opening a file does not follow.
    QTest::addRow("link to a regular file") << "link to file" << true;
    QTest::addRow("FIFO without a writer") << "fifo" << false;
    QTest::addRow("link to a FIFO") << "link to fifo" << false;
    QTest::addRow("device (/dev/null)") << "device" << false;
#endif
}

// Only a regular file is read, and the reading never waits: a FIFO in the
// INI's place used to hold the start for ever, past every time-out and
// signal. The constructor runs on a thread of its own with a budget; should
// it hang on the FIFO, the test opens the FIFO's other end to free it.
void TstIniFile::onlyRegularFiles()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("site.txt"));
    const QString fifo = dir.filePath(QStringLiteral("site.fifo"));
    {
        QFile text(file);
        QVERIFY(text.open(QIODevice::WriteOnly));
        QVERIFY(text.write("[GENERAL]\nvservername=check.test\n") > 0);
    }
    QString path = dir.filePath(QStringLiteral("vpncheckup.INI"));
#ifndef Q_OS_WIN
    if (kind.contains(QLatin1String("fifo")))
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
#endif
    if (kind == QLatin1String("file"))
        QVERIFY(QFile::copy(file, path));
    else if (kind == QLatin1String("link to file"))
        QVERIFY(QFile::link(file, path));
    else if (kind == QLatin1String("link to fifo"))
        QVERIFY(QFile::link(fifo, path));
    else if (kind == QLatin1String("fifo"))
        path = fifo;
    else
        path = QStringLiteral("/dev/null");

    std::future<IniFile> reading = std::async(std::launch::async, [path] { return IniFile(path); });
    const bool ended = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
#ifndef Q_OS_WIN
    if (!ended) {
        const int writer = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0)
            ::close(writer);
    }
#endif
    const IniFile ini = reading.get();
    QVERIFY2(ended, "reading the settings file waited for a writer");
    if (read) {
        QVERIFY2(ini.isValid(), qPrintable(ini.error()));
        QCOMPARE(ini.ReadString("GENERAL", "vservername", "d"), QStringLiteral("check.test"));
        return;
    }
    QVERIFY(!ini.isValid());
    QCOMPARE(ini.error(), QStringLiteral("the settings file cannot be opened: %1 is not a regular file").arg(path));
    QCOMPARE(ini.ReadString("GENERAL", "vservername", "d"), QStringLiteral("d"));
}

// What the file holds, for the warnings about names the program does not
// know: every section in file order, and the keys of the first section of a
// name (the one values are read from), comments and stray lines left out.
void TstIniFile::names()
{
    const IniFile ini = IniFile::fromBytes("top=1\n[General]\n; note=x\nA = 1\nnot a pair\n=no key\n b=2\n"
                                           "[OTHER ] \nc=3\n[GENERAL]\nd=4\n[broken\n");
    QCOMPARE(ini.sectionNames(), QStringList({"General", "OTHER", "GENERAL"}));
    QCOMPARE(ini.keyNames(QStringLiteral("general")), QStringList({"A", "b"}));
    QCOMPARE(ini.keyNames(QStringLiteral("other")), QStringList({"c"}));
    QVERIFY(ini.keyNames(QStringLiteral("missing")).isEmpty());
    // The line each key is on, as an editor numbers them: comments, stray
    // lines and other sections count too.
    QCOMPARE(ini.keyLines(QStringLiteral("general")), QList<int>({4, 7}));
    QCOMPARE(ini.keyLines(QStringLiteral("other")), QList<int>({9}));
    // CR LF ends and UTF-16 number the same lines.
    QCOMPARE(IniFile::fromBytes("\r\n[GENERAL]\r\n\r\nx=1\r\n").keyLines(QStringLiteral("GENERAL")), QList<int>({4}));
    const QByteArray utf16 = QByteArray("\xFF\xFE[\0G\0]\0\n\0\n\0k\0=\0\n\0", 18);
    QCOMPARE(IniFile::fromBytes(utf16).keyLines(QStringLiteral("G")), QList<int>({3}));
}

void TstIniFile::nearestKnownKey_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("nearest"); // empty: no suggestion
    QTest::addRow("dash for underscore") << "vservername-ip"
                                         << "vservername_ip";
    QTest::addRow("another case, one letter short") << "VOVPNSERVERNAM"
                                                    << "vovpnservername";
    QTest::addRow("three edits away") << "applicatoinnam"
                                      << "ApplicationName";
    QTest::addRow("four edits away") << "vovpnserverport"
                                     << "";
    QTest::addRow("four edits away, short") << "vntp"
                                            << "";
    QTest::addRow("nothing like it") << "colour"
                                     << "";
    QTest::addRow("empty") << ""
                           << "";
}

// An unknown key's warning suggests the known key it most likely meant, and
// only one that is close.
void TstIniFile::nearestKnownKey()
{
    QFETCH(QString, key);
    QFETCH(QString, nearest);
    QCOMPARE(ServerSettings::nearestKey(key), nearest);
}

void TstIniFile::iniPath_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("ini");
    QTest::addRow("exe") << "C:\\Tools\\tool.exe"
                         << "C:\\Tools\\tool.INI";
    QTest::addRow("no extension") << "/opt/vpncheckup/vpncheckup"
                                  << "/opt/vpncheckup/vpncheckup.INI";
    QTest::addRow("dot in directory only") << "/opt/v1.2/vpncheckup"
                                           << "/opt/v1.2/vpncheckup.INI";
    QTest::addRow("last dot only") << "/opt/tool.v2.bin"
                                   << "/opt/tool.v2.INI";
    QTest::addRow("renamed") << "/tmp/probe.exe"
                             << "/tmp/probe.INI";
}

void TstIniFile::iniPath()
{
    QFETCH(QString, executable);
    QFETCH(QString, ini);
    QCOMPARE(ServerSettings::iniPathFor(executable), ini);
}

void TstIniFile::title_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");
    QTest::addRow("exe") << "C:\\Tools\\tool.exe"
                         << "tool V1.1.3";
    QTest::addRow("no extension") << "/usr/lib/vpncheckup/vpncheckup"
                                  << "vpncheckup V1.1.3";
    QTest::addRow("renamed") << "/tmp/probe.exe"
                             << "probe V1.1.3";
    QTest::addRow("dot in directory") << "/opt/v1.2/probe"
                                      << "probe V1.1.3";
}

void TstIniFile::title()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(ServerSettings::titleFor(executable), title);
}

QTEST_MAIN(TstIniFile)
#include "tst_inifile.moc"
