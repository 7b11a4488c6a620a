// The user manual, the man pages and the README against the programs they
// describe: each synopsis against the program's --help, the advice table
// against the advice the program gives, the contents against the headings,
// and the documented runs against real runs of vpncheckup-cli and the check
// server on loopback.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include "common/LineOutcome.h"
#include "common/ReasonAdvice.h"
#include "tests/support/TestRequirements.h"
#include "tests/support/VccsServer.h"
#include "tests/tools/cli/CliProcess.h"

using namespace commandline_test;

namespace {

// The documented run: the check server on its own loopback address without
// UDP 4500, the VPN server and the NTP host on two more where nothing
// listens. The manual shows them as documentation addresses of the same
// length, so the rules table keeps its columns.
const QString kCheckServer = QStringLiteral("127.0.89.11");
const QString kNtpHost = QStringLiteral("127.0.89.13");
const QString kVpnServer = QStringLiteral("127.0.89.15");
const QList<std::pair<QString, QString>> kShownAs = {
    {kCheckServer, QStringLiteral("198.18.50.2")},
    {kNtpHost, QStringLiteral("198.18.50.3")},
    {kVpnServer, QStringLiteral("203.0.113.5")},
};

QString sourceFile(const QString &relative)
{
    QFile file(QStringLiteral(VPNCHECKUP_SOURCE_DIR "/") + relative);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// A man page's text as it reads: no font changes, "\-" a plain hyphen.
QString manText(const QString &source)
{
    QString text = source;
    text.replace(QRegularExpression(QStringLiteral(R"(\\f[BIRP])")), QString());
    text.replace(QStringLiteral("\\-"), QStringLiteral("-"));
    text.replace(QStringLiteral("\\(aq"), QStringLiteral("'"));
    text.replace(QStringLiteral("\\e"), QStringLiteral("\\"));
    return text;
}

QString manSection(const QString &page, const QString &name)
{
    const QString text = manText(sourceFile(page));
    const qsizetype from = text.indexOf(QStringLiteral("\n.SH ") + name + u'\n');
    if (from < 0)
        return QString();
    const qsizetype to = text.indexOf(QStringLiteral("\n.SH "), from + 1);
    return text.mid(from, to < 0 ? -1 : to - from);
}

// The fenced block that follows `marker` in a Markdown file.
QString fencedBlockAfter(const QString &markdown, const QString &marker)
{
    const qsizetype at = markdown.indexOf(marker);
    if (at < 0)
        return QString();
    const qsizetype open = markdown.indexOf(QStringLiteral("```"), at);
    const qsizetype start = markdown.indexOf(u'\n', open) + 1;
    const qsizetype close = markdown.indexOf(QStringLiteral("\n```"), start);
    if (open < 0 || start <= 0 || close < 0)
        return QString();
    return markdown.mid(start, close - start);
}

// Every option name in a text: "--all-ports", "-t".
QSet<QString> optionNames(const QString &text)
{
    QSet<QString> names;
    static const QRegularExpression name(QStringLiteral(R"((?<![\w-])(--?[A-Za-z][A-Za-z-]*))"));
    for (const QRegularExpressionMatch &m : name.globalMatch(text))
        names.insert(m.captured(1));
    return names;
}

// What a synopsis must name, from a program's --help: the long name of
// every option and its first short name ("-V" of "-V, -v, --version").
QSet<QString> requiredNames(const QString &help)
{
    QSet<QString> names;
    static const QRegularExpression row(QStringLiteral(R"(^  (-[^ ].*?)(?:  |$))"),
                                        QRegularExpression::MultilineOption);
    for (const QRegularExpressionMatch &m : row.globalMatch(help)) {
        bool shortSeen = false;
        for (const QString &part : m.captured(1).split(QStringLiteral(", "))) {
            const QString option = part.section(u' ', 0, 0);
            if (option.startsWith(QStringLiteral("--")))
                names.insert(option);
            else if (option.startsWith(u'-') && !shortSeen) {
                names.insert(option);
                shortSeen = true;
            }
        }
    }
    return names;
}

QByteArray programHelp(const QString &program)
{
    QByteArray out;
    QByteArray err;
    if (program == QLatin1String("vpncheckup-checkserver"))
        return vccsRunToEnd({QStringLiteral("--help")}, &out, &err) == 0 ? out : QByteArray();
    const CliRun run = runCli({QStringLiteral("--help")});
    return run.finished && run.exitCode == 0 ? run.out : QByteArray();
}

// GitHub's anchor of a heading: lower case, punctuation dropped, blanks as
// hyphens.
QString anchorOf(const QString &heading)
{
    QString anchor = heading.toLower();
    anchor.remove(QRegularExpression(QStringLiteral(R"([^\w\- ])")));
    anchor.replace(u' ', u'-');
    return anchor;
}

// A run's text as the manual shows it: the documentation addresses, and
// what differs from run to run (packet times, elapsed times, this
// computer's own addresses) as placeholders.
QString comparable(QString text, bool realRun)
{
    if (realRun) {
        for (const auto &[real, shown] : kShownAs)
            text.replace(real, shown);
    }
    text.replace(QRegularExpression(QStringLiteral(R"(Pakettime = \d+ ms)")), QStringLiteral("Pakettime = N ms"));
    text.replace(QRegularExpression(QStringLiteral(R"(after \d+(\.\d+)? ms)")), QStringLiteral("after N ms"));
    text.replace(QRegularExpression(QStringLiteral(R"(=\d+(\.\d+)?(ms|s);)")), QStringLiteral("=N\\2;"));
    text.replace(QRegularExpression(QStringLiteral(R"(Network IP-Addresses on this computer .*)")),
                 QStringLiteral("Network IP-Addresses on this computer ADDRESSES"));
    return text.trimmed();
}

} // namespace

class TestDocs : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void synopsisNamesEveryOption_data();
    void synopsisNamesEveryOption();
    void adviceTableIsTheProgramsAdvice();
    void contentsAndLinks_data();
    void contentsAndLinks();
    void commandExamplesUseKnownOptions_data();
    void commandExamplesUseKnownOptions();
    void iniExampleReadsWithoutWarnings();
    void documentedRunIsARealRun();
    void performanceDataIsRealOutput();
    void documentedTimesAgree();

private:
    bool needsServer();
    QTemporaryDir m_dir;
    VccsServer m_server;
    bool m_serverStarted = false;
};

void TestDocs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Addresses only: nothing is left to a resolver.
    QVERIFY(writeIni(m_dir.filePath(QStringLiteral("docs.INI")), {{"vservername_ip", kCheckServer},
                                                                  {"vservername", kCheckServer},
                                                                  {"vovpnserverip", kVpnServer},
                                                                  {"vovpnservername", kVpnServer},
                                                                  {"ApplicationName", "Velorna"}}));
}

void TestDocs::cleanupTestCase()
{
    if (m_serverStarted)
        QVERIFY(m_server.stop());
}

bool TestDocs::needsServer()
{
    if (m_serverStarted)
        return true;
    // No UDP 4500: the documented run's one closed port.
    m_serverStarted = m_server.start({QStringLiteral("--bind"), kCheckServer, QStringLiteral("--udp-ports"),
                                      QStringLiteral("80,1194,500"), QStringLiteral("--udp-rate"),
                                      QStringLiteral("1000"), QStringLiteral("--udp-burst"), QStringLiteral("1000")});
    return m_serverStarted;
}

void TestDocs::synopsisNamesEveryOption_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("document");
    for (const char *program : {"vpncheckup-cli", "vpncheckup-checkserver"}) {
        QTest::addRow("%s, man page", program) << program << QStringLiteral("packaging/%1.1").arg(program);
        QTest::addRow("%s, manual", program) << program << QStringLiteral("docs/manual.md");
    }
}

void TestDocs::synopsisNamesEveryOption()
{
    QFETCH(QString, program);
    QFETCH(QString, document);
    const QString help = QString::fromUtf8(programHelp(program));
    QVERIFY2(!help.isEmpty(), qPrintable(program + QStringLiteral(" --help failed")));
    const QSet<QString> required = requiredNames(help);
    QVERIFY2(required.contains(QStringLiteral("--version")) && required.contains(QStringLiteral("-V")),
             qPrintable(help));

    const QString synopsis = document.endsWith(QLatin1String(".1"))
                                 ? manSection(document, QStringLiteral("SYNOPSIS"))
                                 : fencedBlockAfter(sourceFile(document), QStringLiteral("### Synopsis of ") + program);
    QVERIFY2(!synopsis.isEmpty(), qPrintable(QStringLiteral("no synopsis in ") + document));
    const QSet<QString> named = optionNames(synopsis);
    for (const QString &option : required)
        QVERIFY2(named.contains(option),
                 qPrintable(option + QStringLiteral(" missing in the synopsis of ") + document));
    // And nothing the program does not know.
    const QSet<QString> known = optionNames(help);
    for (const QString &option : named)
        QVERIFY2(known.contains(option), qPrintable(option + QStringLiteral(" is no option of ") + program));
}

void TestDocs::adviceTableIsTheProgramsAdvice()
{
    const QString manual = sourceFile(QStringLiteral("docs/manual.md"));
    const qsizetype from = manual.indexOf(QStringLiteral("### Every reason with its advice"));
    QVERIFY(from >= 0);
    const qsizetype to = manual.indexOf(QStringLiteral("\n#"), from + 1);
    static const QRegularExpression row(QStringLiteral(R"(^\| `([a-z0-9-]+)` \| `([a-z-]+)` \| (.*) \|$)"),
                                        QRegularExpression::MultilineOption);
    QMap<QString, std::pair<QString, QString>> documented;
    for (const QRegularExpressionMatch &m : row.globalMatch(manual.mid(from, to - from)))
        documented.insert(m.captured(1), {m.captured(2), m.captured(3)});

    QCOMPARE(documented.size(), ReasonAdvice::table().size());
    for (const ReasonAdvice::Entry &entry : ReasonAdvice::table()) {
        const QString code = QString::fromLatin1(entry.code);
        QVERIFY2(documented.contains(code), qPrintable(code + QStringLiteral(" has no advice row")));
        const QString blocker = entry.who == ReasonAdvice::Who::NotApplicable ? QStringLiteral("null")
                                                                              : ReasonAdvice::whoName(entry.who);
        QCOMPARE(documented.value(code).first, blocker);
        QCOMPARE(documented.value(code).second,
                 QString::fromUtf8(entry.sentence) + u' ' + QString::fromUtf8(entry.nextStep));
    }
    // The table's filled-in form is what --why prints: the manual's example.
    LineOutcome why;
    why.reason = QStringLiteral("refused-locally");
    why.protocol = QStringLiteral("tcp");
    why.target = QStringLiteral("203.0.113.5");
    why.port = 80;
    QVERIFY2(manual.simplified().contains(QStringLiteral("(\"") + ReasonAdvice::text(why) + QStringLiteral("\")")),
             qPrintable(ReasonAdvice::text(why)));
}

void TestDocs::contentsAndLinks_data()
{
    QTest::addColumn<QString>("document");
    QTest::addRow("README") << QStringLiteral("README.md");
    QTest::addRow("manual") << QStringLiteral("docs/manual.md");
    QTest::addRow("developer notes") << QStringLiteral("docs/developer.md");
}

void TestDocs::contentsAndLinks()
{
    QFETCH(QString, document);
    const QString text = sourceFile(document);
    QVERIFY(!text.isEmpty());
    const QString folder = QFileInfo(QStringLiteral(VPNCHECKUP_SOURCE_DIR "/") + document).absolutePath();

    // Headings outside code blocks, with their anchors.
    QStringList headings;
    bool fenced = false;
    for (const QString &line : text.split(u'\n')) {
        if (line.startsWith(QStringLiteral("```")))
            fenced = !fenced;
        else if (!fenced && line.startsWith(QStringLiteral("## ")) && line != QLatin1String("## Contents"))
            headings.append(line.mid(3));
        else if (!fenced && line.startsWith(QStringLiteral("### ")))
            headings.append(line.mid(4));
    }
    QSet<QString> anchors;
    for (const QString &heading : std::as_const(headings))
        anchors.insert(anchorOf(heading));
    QCOMPARE(anchors.size(), headings.size()); // no anchor twice

    // The contents list every heading, in order.
    if (text.contains(QStringLiteral("\n## Contents\n"))) {
        static const QRegularExpression entry(QStringLiteral(R"(^ *- \[[^\]]+\]\(#([^)]+)\)$)"),
                                              QRegularExpression::MultilineOption);
        const qsizetype from = text.indexOf(QStringLiteral("\n## Contents\n"));
        const QString block = text.mid(from, text.indexOf(QStringLiteral("\n## "), from + 1) - from);
        QStringList listed;
        for (const QRegularExpressionMatch &m : entry.globalMatch(block))
            listed.append(m.captured(1));
        QStringList expected;
        for (const QString &heading : std::as_const(headings))
            expected.append(anchorOf(heading));
        QCOMPARE(listed, expected);
    } else {
        QVERIFY2(document == QLatin1String("README.md"), "the manual and the developer notes have contents");
        QVERIFY2(text.count(u'\n') <= 200, "the README is a front page");
    }

    // Every link inside the tree leads to a file, and to a heading there.
    static const QRegularExpression link(QStringLiteral(R"(\]\(([^)\s]+)\))"));
    for (const QRegularExpressionMatch &m : link.globalMatch(text)) {
        const QString target = m.captured(1);
        if (target.contains(QStringLiteral("://")))
            continue;
        const QString path = target.section(u'#', 0, 0);
        const QString anchor = target.section(u'#', 1);
        const QString file = path.isEmpty() ? QFileInfo(folder + u'/' + QFileInfo(document).fileName()).filePath()
                                            : QDir(folder).filePath(path);
        QVERIFY2(QFileInfo::exists(file), qPrintable(target + QStringLiteral(" in ") + document));
        if (anchor.isEmpty())
            continue;
        QFile linked(file);
        QVERIFY(linked.open(QIODevice::ReadOnly));
        bool found = false;
        for (const QString &line : QString::fromUtf8(linked.readAll()).split(u'\n')) {
            if (line.startsWith(u'#') && anchorOf(line.section(u' ', 1)) == anchor)
                found = true;
        }
        QVERIFY2(found, qPrintable(target + QStringLiteral(" in ") + document + QStringLiteral(": no such heading")));
    }
}

void TestDocs::commandExamplesUseKnownOptions_data()
{
    QTest::addColumn<QString>("document");
    QTest::addRow("README") << QStringLiteral("README.md");
    QTest::addRow("manual") << QStringLiteral("docs/manual.md");
}

void TestDocs::commandExamplesUseKnownOptions()
{
    QFETCH(QString, document);
    const QSet<QString> known = optionNames(QString::fromUtf8(programHelp(QStringLiteral("vpncheckup-cli"))));
    QVERIFY(known.contains(QStringLiteral("--all-ports")));
    // Each command line of a shell example, from the program's name to the
    // comment or the line's end.
    static const QRegularExpression command(QStringLiteral(R"(vpncheckup-cli((?: [^#\n]*)?))"));
    const QString text = sourceFile(document);
    int commands = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(QStringLiteral("```sh\n"), at)) >= 0) {
        const qsizetype end = text.indexOf(QStringLiteral("\n```"), at + 1);
        const QString block = text.mid(at, end - at);
        for (const QRegularExpressionMatch &m : command.globalMatch(block)) {
            ++commands;
            for (const QString &option : optionNames(m.captured(1)))
                QVERIFY2(known.contains(option), qPrintable(option + QStringLiteral(" in \"") + m.captured(0)
                                                            + QStringLiteral("\" is no option")));
        }
        at = end + 1;
    }
    QVERIFY(commands > 0);
}

void TestDocs::iniExampleReadsWithoutWarnings()
{
    const QString ini = fencedBlockAfter(sourceFile(QStringLiteral("docs/manual.md")), QStringLiteral("```ini"));
    QVERIFY(ini.contains(QStringLiteral("[GENERAL]")));
    QFile file(m_dir.filePath(QStringLiteral("example.INI")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini.toUtf8());
    file.close();
    const CliRun run = runCli({QStringLiteral("--ini"), file.fileName(), QStringLiteral("--dry-run")});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(!run.err.contains("warning"), run.err.constData());
    QVERIFY2(run.out.contains("vpn.example.net") && run.out.contains("check.example.net"), run.out.constData());
}

void TestDocs::documentedRunIsARealRun()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024 and pings: needs root");
    QVERIFY2(needsServer(), m_server.log().constData());
    const CliRun run = runCli({QStringLiteral("--all-ports"), QStringLiteral("--why"), QStringLiteral("--rules"),
                               QStringLiteral("--ntp-host"), kNtpHost, QStringLiteral("--ini"),
                               m_dir.filePath(QStringLiteral("docs.INI"))});
    QVERIFY2(run.finished, run.err.constData());
    QCOMPARE(run.exitCode, 1); // IPSec needs UDP 4500 too
    const QString documented = fencedBlockAfter(sourceFile(QStringLiteral("docs/manual.md")),
                                                QStringLiteral("<!-- checked: full checkup"));
    QVERIFY(!documented.isEmpty());
    const QStringList real = comparable(QString::fromUtf8(run.out), true).split(u'\n');
    const QStringList shown = comparable(documented, false).split(u'\n');
    for (qsizetype i = 0; i < qMin(real.size(), shown.size()); ++i)
        QVERIFY2(real.at(i) == shown.at(i),
                 qPrintable(
                     QStringLiteral("line %1:\n  real:  %2\n  shown: %3").arg(i + 1).arg(real.at(i), shown.at(i))));
    QCOMPARE(real.size(), shown.size());
}

void TestDocs::performanceDataIsRealOutput()
{
    if (!isRoot())
        VC_REQUIRE_SKIP("binds the check server to ports below 1024 and pings: needs root");
    QVERIFY2(needsServer(), m_server.log().constData());
    const QString ini = m_dir.filePath(QStringLiteral("docs.INI"));
    const CliRun full = runCli({QStringLiteral("--all-ports"), QStringLiteral("--format"), QStringLiteral("nagios"),
                                QStringLiteral("--ntp-host"), kNtpHost, QStringLiteral("--ini"), ini});
    QVERIFY2(full.finished, full.err.constData());
    QCOMPARE(full.exitCode, 2); // CRITICAL: IPSec needs UDP 4500 too
    // Nothing listens at the VPN server's address: every TCP probe is refused.
    const CliRun standard = runCli({QStringLiteral("--format"), QStringLiteral("nagios"), QStringLiteral("--ntp-host"),
                                    kNtpHost, QStringLiteral("--ini"), ini});
    QVERIFY2(standard.finished, standard.err.constData());
    QCOMPARE(standard.exitCode, 2);

    // The manual's plugin output is the full run's first line.
    const QString manual = sourceFile(QStringLiteral("docs/manual.md"));
    const QString documented = fencedBlockAfter(manual, QStringLiteral("<!-- checked: plugin output"));
    QVERIFY(!documented.isEmpty());
    const QString firstLine = QString::fromUtf8(full.out).section(u'\n', 0, 0);
    QCOMPARE(comparable(firstLine, true), comparable(documented, false));

    // Each performance-data item the manual and the man page quote is in
    // the run it names.
    const QString man = manSection(QStringLiteral("packaging/vpncheckup-cli.1"), QStringLiteral("MONITORING"));
    static const QRegularExpression item(QStringLiteral(R"('tcp_443'=[^,\s)`]+)"));
    int quoted = 0;
    for (const QString &text : {manual, man}) {
        for (const QRegularExpressionMatch &m : item.globalMatch(text)) {
            const QString example = comparable(m.captured(0), false);
            const bool inFull = comparable(QString::fromUtf8(full.out), true).contains(example);
            const bool inStandard = comparable(QString::fromUtf8(standard.out), true).contains(example);
            QVERIFY2(inFull || inStandard, qPrintable(m.captured(0) + QStringLiteral(" is written by no run")));
            ++quoted;
        }
    }
    QVERIFY(quoted >= 3);
}

void TestDocs::documentedTimesAgree()
{
    // The manual's table of measured times is the source; the man page
    // quotes the same numbers where it names them.
    const QString manual = sourceFile(QStringLiteral("docs/manual.md"));
    static const QRegularExpression row(
        QStringLiteral(R"(^\| (standard|full port) checkup \| about (\d+) s \| about (\d+) s \|$)"),
        QRegularExpression::MultilineOption);
    QMap<QString, std::pair<QString, QString>> measured;
    for (const QRegularExpressionMatch &m : row.globalMatch(manual))
        measured.insert(m.captured(1), {m.captured(2), m.captured(3)});
    QCOMPARE(measured.size(), 2);
    const QString man = manText(sourceFile(QStringLiteral("packaging/vpncheckup-cli.1"))).simplified();
    const QString fast = QStringLiteral("about %1 s for the standard checkup and %2 s for the full one")
                             .arg(measured.value(QStringLiteral("standard")).second,
                                  measured.value(QStringLiteral("full port")).second);
    const QString sequential = QStringLiteral("about %1 s for the standard checkup and %2 s for the full one")
                                   .arg(measured.value(QStringLiteral("standard")).first,
                                        measured.value(QStringLiteral("full port")).first);
    QVERIFY2(man.contains(fast), qPrintable(fast));
    QVERIFY2(man.contains(sequential), qPrintable(sequential));
    QVERIFY2(manual.simplified().contains(fast), qPrintable(fast));
}

QTEST_GUILESS_MAIN(TestDocs)
#include "tst_docs.moc"
