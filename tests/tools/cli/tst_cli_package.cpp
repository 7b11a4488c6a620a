// The Debian package: built with cpack from this build directory, installed
// with dpkg, run through its /usr/bin link, and removed again so the machine
// is left as it was.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/CliProcess.h"
#include "tests/tools/cli/ToolRun.h"

using namespace commandline_test;

namespace {

const QString kPackage = QStringLiteral("vpncheckup");
const QString kInstalledIni = QStringLiteral("/opt/vpncheckup/vpncheckup.INI");

bool packageInstalled()
{
    const Ran q = runTool("dpkg-query", {"-W", "-f=${Status}", kPackage});
    return q.code == 0 && q.out.contains("install ok installed");
}

// dpkg takes a lock; an apt-get elsewhere on the machine may hold it for a while.
Ran dpkgWithRetry(const QStringList &arguments)
{
    Ran ran;
    for (int attempt = 0; attempt < 12; ++attempt) {
        ran = runTool("dpkg", arguments, 120000);
        if (ran.code == 0 || !ran.err.contains("lock"))
            return ran;
        QTest::qWait(5000);
    }
    return ran;
}

} // namespace

class TestCliPackage : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void buildInstallRunRemove();
    void cleanupTestCase();

private:
    QTemporaryDir m_dir;
    bool m_installedByUs = false;
};

void TestCliPackage::initTestCase()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("installs a Debian package: needs root");
    if (!QFile::exists(QStringLiteral(VPNCHECKUP_BINARY_DIR "/CPackConfig.cmake")))
        VC_REQUIRE_SKIP("no CPackConfig.cmake: cmake/Install.cmake is not part of this build");
    if (packageInstalled())
        QSKIP("vpncheckup is already installed on this machine; not touching it");
    QVERIFY(m_dir.isValid());
}

void TestCliPackage::buildInstallRunRemove()
{
    const Ran cpack = runTool("cpack",
                              {"-G", "DEB", "--config", VPNCHECKUP_BINARY_DIR "/CPackConfig.cmake", "-B", m_dir.path()},
                              300000);
    QVERIFY2(cpack.code == 0, (cpack.out + cpack.err).constData());
    const QStringList debs = QDir(m_dir.path()).entryList({"vpncheckup_1.1.3_*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    const QString deb = m_dir.filePath(debs.first());

    // What is inside, and what it pulls in.
    const Ran contents = runTool("dpkg-deb", {"-c", deb});
    QCOMPARE(contents.code, 0);
    for (const char *entry :
         {"./opt/vpncheckup/vpncheckup\n", "./opt/vpncheckup/vpncheckup-cli\n",
          "./opt/vpncheckup/vpncheckup-checkserver\n", "./opt/vpncheckup/vpncheckup.INI.example\n",
          "./usr/bin/vpncheckup-cli -> /opt/vpncheckup/vpncheckup-cli\n",
          "./usr/bin/vpncheckup -> /opt/vpncheckup/vpncheckup\n", "./usr/share/applications/vpncheckup.desktop\n",
          "./usr/share/icons/hicolor/scalable/apps/vpncheckup.svg\n", "./usr/share/man/man1/vpncheckup-cli.1.gz\n",
          "./usr/share/man/man1/vpncheckup-checkserver.1.gz\n",
          "./usr/lib/systemd/system/vpncheckup-checkserver.service\n"})
        QVERIFY2(contents.out.contains(entry), entry);
    const Ran depends = runTool("dpkg-deb", {"-f", deb, "Depends"});
    QVERIFY2(depends.out.contains("libqt6widgets6") && depends.out.contains("libqt6network6"), depends.out.constData());

    const Ran install = dpkgWithRetry({"-i", deb});
    m_installedByUs = packageInstalled();
    QVERIFY2(install.code == 0, (install.out + install.err).constData());

    const Ran version = runTool("/usr/bin/vpncheckup-cli", {"--version"});
    QCOMPARE(version.code, 0);
    QCOMPARE(version.out, QByteArray("vpncheckup-cli 1.1.3\n"));

    // The administrator's INI beside the real programs is found through the link.
    // The standard checkup needs the VPN server named, else nothing starts.
    QVERIFY(writeIni(kInstalledIni, {{"vservername_ip", "198.18.77.40"}, {"vovpnserverip", "198.18.77.41"}}));
    const Ran settings = runTool("/usr/bin/vpncheckup-cli", {"--dry-run", "--json"});
    QFile::remove(kInstalledIni);
    QCOMPARE(settings.code, 0);
    const QJsonObject s = QJsonDocument::fromJson(settings.out).object();
    QCOMPARE(s["ini"].toString(), kInstalledIni);
    QCOMPARE(s["servers"]["checkServerIp"].toString(), QStringLiteral("198.18.77.40"));

    const Ran server = runTool("/usr/bin/vpncheckup-checkserver", {"--version"});
    QCOMPARE(server.code, 0);
    QVERIFY(server.out.contains("1.1.3"));

    // The unit is shipped, not enabled: installing must not start a server.
    // Read from the files systemd itself reads, so the answer is the same on
    // a machine without systemctl: no maintainer script that could enable or
    // start it, and no link to it under /etc/systemd/system.
    const Ran control = runTool("dpkg-deb", {"-I", deb});
    QCOMPARE(control.code, 0);
    for (const char *script : {" postinst", " preinst"})
        QVERIFY2(!control.out.contains(script), control.out.constData());
    QDirIterator links(QStringLiteral("/etc/systemd/system"), QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (links.hasNext()) {
        const QString path = links.next();
        QVERIFY2(!path.endsWith(QStringLiteral("/vpncheckup-checkserver.service")), qPrintable(path));
    }
}

void TestCliPackage::cleanupTestCase()
{
    if (!m_installedByUs)
        return;
    QFile::remove(kInstalledIni);
    const Ran remove = dpkgWithRetry({"-r", kPackage});
    QVERIFY2(remove.code == 0, (remove.out + remove.err).constData());
    QVERIFY(!packageInstalled());
    QVERIFY(!QFile::exists("/usr/bin/vpncheckup-cli"));
    QVERIFY(!QDir("/opt/vpncheckup").exists());
}

QTEST_GUILESS_MAIN(TestCliPackage)
#include "tst_cli_package.moc"
