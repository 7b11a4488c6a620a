// The Debian package as Debian's own checker sees it: built with cpack from
// this build directory and run through lintian. Any error or warning fails,
// unless the package overrides it with a reason; the files the monitoring
// setup needs are in it.
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "tests/support/TestRequirements.h"
#include "tests/tools/cli/ToolRun.h"

using namespace commandline_test;

class TestCliLintian : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void lintianAcceptsThePackage();
    void monitoringFilesAreShipped();

private:
    QTemporaryDir m_dir;
    QString m_deb;
};

void TestCliLintian::initTestCase()
{
    if (!QFile::exists(QStringLiteral(VPNCHECKUP_BINARY_DIR "/CPackConfig.cmake")))
        VC_REQUIRE_SKIP("no CPackConfig.cmake: cmake/Install.cmake is not part of this build");
    if (QStandardPaths::findExecutable(QStringLiteral("lintian")).isEmpty())
        VC_REQUIRE_SKIP("lintian is not installed");
    QVERIFY(m_dir.isValid());
    const Ran cpack = runTool("cpack",
                              {"-G", "DEB", "--config", VPNCHECKUP_BINARY_DIR "/CPackConfig.cmake", "-B", m_dir.path()},
                              300000);
    QVERIFY2(cpack.code == 0, (cpack.out + cpack.err).constData());
    const QStringList debs = QDir(m_dir.path()).entryList({"vpncheckup_*.deb"}, QDir::Files);
    QCOMPARE(debs.size(), 1);
    m_deb = m_dir.filePath(debs.first());
}

void TestCliLintian::lintianAcceptsThePackage()
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer suite builds programs nobody ships (instrumented, linked
    // to libasan): lintian's word on that package says nothing about ours.
    QSKIP("a sanitizer build: lintian judges the package of the normal build");
#endif
    // --show-overrides prints each override with its reason (the comment
    // above it in the overrides file) as N: lines right before it.
    const Ran lintian = runTool("lintian", {"--show-overrides", "--no-tag-display-limit", m_deb}, 300000);
    QVERIFY2(lintian.code >= 0, lintian.err.constData());
    const QStringList lines = QString::fromUtf8(lintian.out).split(u'\n', Qt::SkipEmptyParts);
    QStringList complaints;
    bool reasonAbove = false;
    int overridden = 0;
    for (const QString &line : lines) {
        if (line.startsWith(u"E: ") || line.startsWith(u"W: ")) {
            complaints << line;
        } else if (line.startsWith(u"O: ")) {
            ++overridden;
            if (!reasonAbove)
                complaints << QStringLiteral("overridden without a reason: ") + line;
        }
        reasonAbove = line.startsWith(u"N: ") && line.size() > 3;
    }
    QVERIFY2(complaints.isEmpty(),
             qPrintable(complaints.join(u'\n') + QStringLiteral("\n--- all ---\n") + lintian.out));
    // lintian's own verdict agrees (with --show-overrides it counts the
    // overridden tags too, so it is asked again without).
    const Ran verdict = runTool("lintian", {"--fail-on", "error,warning", m_deb}, 300000);
    QVERIFY2(verdict.code == 0, (verdict.out + verdict.err).constData());
    // The one override there is (the programs live in /opt/vpncheckup/)
    // is still needed: lintian still finds what it overrides.
    QVERIFY2(overridden > 0 && lintian.out.contains("O: vpncheckup: dir-or-file-in-opt"), lintian.out.constData());
}

void TestCliLintian::monitoringFilesAreShipped()
{
    const Ran contents = runTool("dpkg-deb", {"-c", m_deb}, 60000);
    QCOMPARE(contents.code, 0);
    for (const char *entry :
         {"./usr/lib/systemd/system/vpncheckup-monitor.service\n",
          "./usr/lib/systemd/system/vpncheckup-monitor.timer\n", "./usr/share/doc/vpncheckup/copyright\n",
          "./usr/share/doc/vpncheckup/changelog.gz\n", "./usr/share/doc/vpncheckup/examples/icinga2-vpncheckup.conf\n",
          "./usr/share/doc/vpncheckup/examples/nagios-vpncheckup.cfg\n", "./usr/share/man/man1/vpncheckup.1.gz\n",
          "./usr/share/lintian/overrides/vpncheckup\n"})
        QVERIFY2(contents.out.contains(entry), entry);

    // The service runs the installed program into the node exporter's
    // directory, with the settings from /etc/vpncheckup/.
    QTemporaryDir tree;
    QVERIFY(tree.isValid());
    QCOMPARE(runTool("dpkg-deb", {"-x", m_deb, tree.path()}, 60000).code, 0);
    QFile service(tree.filePath("usr/lib/systemd/system/vpncheckup-monitor.service"));
    QVERIFY(service.open(QIODevice::ReadOnly));
    const QByteArray unit = service.readAll();
    QVERIFY2(unit.contains("\nExecStart=/opt/vpncheckup/vpncheckup-cli --ini /etc/vpncheckup/vpncheckup-cli.INI "
                           "--textfile /var/lib/prometheus/node-exporter $VPNCHECKUP_OPTS\n"),
             unit.constData());
    QVERIFY(unit.contains("\nEnvironmentFile=-/etc/vpncheckup/monitor.env\n"));
    QFile timer(tree.filePath("usr/lib/systemd/system/vpncheckup-monitor.timer"));
    QVERIFY(timer.open(QIODevice::ReadOnly));
    QVERIFY(timer.readAll().contains("\nOnCalendar=*:0/15\n"));

    // systemd's own reading of both units: every key known, every value
    // valid. The program itself is not installed here, and only that may
    // be missing.
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        VC_REQUIRE_SKIP("systemd-analyze is not installed (systemd)");
    const Ran verify = runTool(analyze, {"verify", "--man=no", service.fileName(), timer.fileName()}, 60000);
    QStringList remarks;
    for (const QString &line : QString::fromUtf8(verify.out + verify.err).split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.contains(QStringLiteral("Command /opt/vpncheckup/vpncheckup-cli is not executable")))
            remarks << line;
    }
    QVERIFY2(verify.code >= 0 && remarks.isEmpty(), qPrintable(remarks.join(u'\n')));
}

QTEST_GUILESS_MAIN(TestCliLintian)
#include "tst_cli_lintian.moc"
