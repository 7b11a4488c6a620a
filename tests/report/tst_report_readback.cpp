// A report with reasons, saved by the report window as RTF and as PDF and by
// the command line's module as RTF, read back by programs that know nothing
// of ours (unrtf, pdftotext): the summary, each failed line's advice and the
// firewall rules' table are in what a reader gets. The save dialog offers a
// name in the user's documents folder and asks nothing for a new file.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLibrary>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>
#include <memory>

#include "common/FirewallRules.h"
#include "common/ReasonAdvice.h"
#include "common/ReportText.h"
#include "report/ReportSaveDialog.h"
#include "report/TForm_Report.h"
#include "tests/support/LineOutcomes.h"
#include "tests/support/TestRequirements.h"
#include "ui/ErrorBox.h"

namespace {

const QDateTime kWhen(QDate(2026, 12, 15), QTime(14, 30, 5));

// A full checkup behind a firewall that drops UDP 4500 and refuses TCP 80
// here: two failed port lines, the IPSec verdict failed, the rest passed.
ReportText::Run failedRun(const QString &portal)
{
    ReportText::Run run;
    const QString ipsecNot = QStringLiteral("You are NOT able to establish a IPSec connection. Make sure the ports "
                                            "UDP(500) and UDP(4500) should be OK in that checkup.");
    LineOutcome ipsecWhy = lineOutcome("verdict", "failed");
    ipsecWhy.portsFailed = {QStringLiteral("UDP 4500 to 198.18.50.2")};
    ipsecWhy.portsNeeded = QStringLiteral("UDP 500 and UDP 4500");
    LineOutcome blocked4500 = lineOutcome("udp", "no-answer", "udp", "198.18.50.2", 4500);
    blocked4500.vpnServer = QStringLiteral("vpn.test (198.18.50.5)");
    run.rows = {{ResultStatus::Passed, QStringLiteral("UDP Connection to 198.18.50.2 Port 500 (") + portal
                                           + QStringLiteral("). Pakettime = 3 ms")},
                {ResultStatus::Failed, QStringLiteral("UDP Connection to 198.18.50.2 Port 4500")},
                {ResultStatus::Failed, QStringLiteral("TCP Connection to 198.18.50.2 Port 80")},
                {ResultStatus::Passed,
                 QStringLiteral("You are able to establish a OpenVPN connection through the checked ports "
                                "UDP(1194)")},
                {ResultStatus::Failed, ipsecNot},
                {ResultStatus::Passed, QStringLiteral("You are able to establish a ") + portal
                                           + QStringLiteral(" connection through the checked ports TCP(443)")}};
    run.outcomes = {lineOutcome("udp", "answered", "udp", "198.18.50.2", 500),
                    blocked4500,
                    lineOutcome("tcp", "refused-locally", "tcp", "198.18.50.2", 80),
                    lineOutcome("verdict", "passed"),
                    ipsecWhy,
                    lineOutcome("verdict", "passed")};
    ServerSettings settings;
    settings.VpnServerName = QStringLiteral("vpn.test");
    settings.VpnServerIp = QStringLiteral("198.18.50.5");
    settings.CheckServerName = QStringLiteral("check.test");
    settings.CheckServerIp = QStringLiteral("198.18.50.2");
    settings.PortalName = portal;
    run.firewallRules = FirewallRules::reportLines(
        FirewallRules::build(settings, QStringLiteral("198.18.50.9"), run.outcomes));
    run.portal = portal;
    run.when = kWhen;
    return run;
}

// What a reader of the file must find, whitespace aside: the summary, the
// advice of each failed line, and every rule's service and destination.
QStringList mustRead(const ReportText::Run &run)
{
    QStringList texts = ReportText::summaryLines(run.rows, run.outcomes, run.portal);
    for (qsizetype i = 0; i < run.rows.size(); ++i) {
        if (run.rows.at(i).status == ResultStatus::Failed) {
            texts << QStringLiteral("FAILED: ") + run.rows.at(i).text;
            texts << QStringLiteral("Advice: ") + ReasonAdvice::text(run.outcomes.at(i));
        }
    }
    texts << ReportText::rulesHeading() << ReportText::ruleHeading();
    for (const QString &line : run.firewallRules) {
        const QStringList cells = ReportText::ruleCells(line);
        texts << cells.at(0) << cells.at(1);
    }
    return texts;
}

// Runs a reader and returns its standard output; empty when it failed.
QByteArray runReader(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return {};
    }
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
}

// Whitespace (line breaks, table padding) counts as one blank.
QString flat(const QString &text)
{
    return text.simplified();
}

} // namespace

class TestReportReadback : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void suggestsNameInDocuments_data();
    void suggestsNameInDocuments();
    void choiceOfReasonsBuildsAgain();
    void windowRtfReadsBack();
    void windowPdfReadsBack();
    void commandLineRtfReadsBack();
    void commandLineRunReadsBack();
    void pdfFailsLikeRtf();

private:
    // Saves the window's report through the save dialog as a user would:
    // the type picked, the suggested name kept.
    QString saveThroughDialog(bool pdf);
    void requireReaders();

    QTemporaryDir m_home;
    std::unique_ptr<QWidget> m_main;
    TForm_Report *m_form = nullptr;
    QStringList m_questions;
    QStringList m_errors;
};

void TestReportReadback::initTestCase()
{
    // The documents folder of a user of our own, never the real one.
    QVERIFY(m_home.isValid());
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral(".config"))));
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("Documents")));
    QCOMPARE(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
             m_home.filePath(QStringLiteral("Documents")));
}

void TestReportReadback::init()
{
    m_questions.clear();
    m_errors.clear();
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    m_main = std::make_unique<QWidget>();
    m_form = new TForm_Report(m_main.get());
    m_form->setQuestion([this](const QString &text) {
        m_questions << text;
        return true;
    });
}

void TestReportReadback::cleanup()
{
    m_main.reset();
    m_form = nullptr;
    ErrorBox::setHandler({});
    QDir documents(m_home.filePath(QStringLiteral("Documents")));
    for (const QString &name : documents.entryList(QDir::Files))
        documents.remove(name);
}

void TestReportReadback::requireReaders()
{
    for (const char *program : {"unrtf", "pdftotext"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
            VC_REQUIRE_SKIP("unrtf and pdftotext (Debian unrtf, poppler-utils) read the files back");
    }
}

QString TestReportReadback::saveThroughDialog(bool pdf)
{
    QString path;
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        auto *types = dialog.findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
        QVERIFY(nameBox && types);
        if (pdf) {
            // The user picks the type: the offered name follows it.
            types->setCurrentIndex(types->findText(ReportSaveDialog::pdfFilter()));
            emit types->activated(types->currentIndex());
            QCOMPARE(QFileInfo(nameBox->text()).suffix(), QStringLiteral("pdf"));
            // A name typed without its end gets the picked type's.
            nameBox->setText(QFileInfo(nameBox->text()).completeBaseName());
        }
        dialog.accept();
        path = dialog.chosenFile();
    });
    m_form->BtnSaveClick();
    return path;
}

void TestReportReadback::suggestsNameInDocuments_data()
{
    QTest::addColumn<QString>("portal");
    QTest::addColumn<QString>("name");
    QTest::addRow("plain") << QStringLiteral("Velorna") << QStringLiteral("vpncheckup-Velorna-2026-12-15.rtf");
    QTest::addRow("blanks and a slash") << QStringLiteral("Acme Portal/1")
                                        << QStringLiteral("vpncheckup-Acme-Portal-1-2026-12-15.rtf");
    QTest::addRow("no way out of the folder") << QStringLiteral("../..") << QStringLiteral("vpncheckup-2026-12-15.rtf");
    QTest::addRow("beyond ASCII") << QStringLiteral("K\u00f6ln") << QStringLiteral("vpncheckup-K-ln-2026-12-15.rtf");
}

// The first save offers vpncheckup-<portal>-<date>.rtf in the documents
// folder; a new file is written without a question, and the window says
// where it went.
void TestReportReadback::suggestsNameInDocuments()
{
    QFETCH(QString, portal);
    QFETCH(QString, name);

    m_form->showRun(failedRun(portal));
    QString folder;
    QString offered;
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        folder = dialog.directory().absolutePath();
        auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        offered = nameBox ? nameBox->text() : QString();
        dialog.accept(); // the offer as it stands
    });
    m_form->BtnSaveClick();

    const QString documents = m_home.filePath(QStringLiteral("Documents"));
    QCOMPARE(folder, documents);
    QCOMPARE(offered, name);
    QCOMPARE(m_questions, QStringList());
    QVERIFY(m_errors.isEmpty());
    const QString path = QDir(documents).filePath(name);
    QVERIFY(QFile::exists(path));
    QCOMPARE(m_form->lastFileName(), path);
    QCOMPARE(m_form->savedMessage(), QStringLiteral("Saved to ") + QDir::toNativeSeparators(path));
    QCOMPARE(m_form->findChild<QWidget *>(QStringLiteral("SavedTo"))->toolTip(), m_form->savedMessage());
}

// The choice lives in the report window: off gives the report's own lines
// alone, on again the additions, from the same run.
void TestReportReadback::choiceOfReasonsBuildsAgain()
{
    const ReportText::Run run = failedRun(QStringLiteral("Velorna"));
    auto *choice = m_form->findChild<QCheckBox *>(QStringLiteral("ChkReasons"));
    QVERIFY(choice && choice->isChecked());
    m_form->showRun(run);
    QVERIFY(m_form->Report()->toPlainText().contains(QStringLiteral("Summary:")));
    choice->setChecked(false);
    QCOMPARE(m_form->Report()->toPlainText(),
             ReportText::build(run.rows, run.proxy, kWhen, QLocale::system()).join(u'\n'));
    choice->setChecked(true);
    const QString text = m_form->Report()->toPlainText();
    QVERIFY(text.contains(QStringLiteral("Summary:")));
    QVERIFY(text.contains(QStringLiteral("Advice: ")));
    QVERIFY(text.startsWith(QStringLiteral("Report from ") + ReportText::dateTimeText(kWhen, QLocale::system())));

    // VPNCHECKUP_SCREENSHOT_REPORT names a file for the window as the manual
    // shows it: stretched to show the summary, the advice and the table.
    const QString screenshot = qEnvironmentVariable("VPNCHECKUP_SCREENSHOT_REPORT");
    if (!screenshot.isEmpty()) {
        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form));
        m_form->resize(720, 1500);
        QVERIFY(m_form->grab().save(screenshot));
    }
}

void TestReportReadback::windowRtfReadsBack()
{
    requireReaders();
    const ReportText::Run run = failedRun(QStringLiteral("Velorna"));
    m_form->showRun(run);
    const QString path = saveThroughDialog(false);
    QVERIFY(path.endsWith(QStringLiteral(".rtf")));
    QVERIFY(m_errors.isEmpty());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray rtf = file.readAll();
    // A real table: one row per rule and its heading.
    QCOMPARE(rtf.count("\\trowd"), run.firewallRules.size() + 1);
    QCOMPARE(rtf.count("\\row\n"), run.firewallRules.size() + 1);

    const QString text = flat(QString::fromUtf8(runReader(QStringLiteral("unrtf"), {QStringLiteral("--text"), path})));
    QVERIFY(!text.isEmpty());
    for (const QString &wanted : mustRead(run))
        QVERIFY2(text.contains(flat(wanted)), qPrintable(wanted + QStringLiteral("\nnot in:\n") + text));
}

void TestReportReadback::windowPdfReadsBack()
{
    requireReaders();
    const ReportText::Run run = failedRun(QStringLiteral("Velorna"));
    m_form->showRun(run);
    const QString path = saveThroughDialog(true);
    QCOMPARE(QFileInfo(path).fileName(), QStringLiteral("vpncheckup-Velorna-2026-12-15.pdf"));
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(m_questions, QStringList());

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.read(5) == "%PDF-");
    // Each page ends with its number, which may stand inside a paragraph
    // that goes on over the page break: left out.
    const QString pages = QString::fromUtf8(runReader(
        QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")}));
    QStringList body;
    int pageCount = 0;
    for (const QString &page : pages.split(u'\f', Qt::SkipEmptyParts)) {
        QStringList lines = page.trimmed().split(u'\n');
        if (lines.isEmpty())
            continue;
        ++pageCount;
        QCOMPARE(lines.takeLast(), QString::number(pageCount));
        body << lines;
    }
    const QString text = flat(body.join(u'\n'));
    QVERIFY(!text.isEmpty());
    // A cell wraps within its column, so the table's cells are looked for
    // word by word; the rest reads as written.
    const QStringList wanted = mustRead(run);
    const qsizetype tableFrom = wanted.indexOf(ReportText::rulesHeading());
    for (qsizetype i = 0; i < wanted.size(); ++i) {
        if (i <= tableFrom) {
            QVERIFY2(text.contains(flat(wanted.at(i))),
                     qPrintable(wanted.at(i) + QStringLiteral("\nnot in:\n") + text));
            continue;
        }
        for (const QString &word : wanted.at(i).split(u' ', Qt::SkipEmptyParts))
            QVERIFY2(text.contains(word), qPrintable(word + QStringLiteral("\nnot in:\n") + text));
    }
}

// The command line writes its report through its RTF module with the text
// the report window would show; the module lays the rules out as the same
// table.
void TestReportReadback::commandLineRtfReadsBack()
{
#ifndef VPNCHECKUP_RTFREPORT_MODULE_FILE
    QSKIP("the command line links its report writer in here");
#else
    requireReaders();
    QLibrary module(QStringLiteral(VPNCHECKUP_RTFREPORT_MODULE_FILE));
    QVERIFY2(module.load(), qPrintable(module.errorString()));
    using SaveFn = bool (*)(const QString &, const QString &, QString *);
    const auto save = reinterpret_cast<SaveFn>(module.resolve("vpncheckupSaveRtf"));
    QVERIFY(save);

    const ReportText::Run run = failedRun(QStringLiteral("Velorna"));
    const QStringList lines = ReportText::forRun(run.rows, run.outcomes, run.proxy, true, run.firewallRules);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("cli.rtf"));
    QString error;
    QVERIFY2(save(lines.join(u'\n'), path, &error), qPrintable(error));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count("\\trowd"), run.firewallRules.size() + 1);
    const QString text = flat(QString::fromUtf8(runReader(QStringLiteral("unrtf"), {QStringLiteral("--text"), path})));
    for (const QString &wanted : mustRead(run))
        QVERIFY2(text.contains(flat(wanted)), qPrintable(wanted + QStringLiteral("\nnot in:\n") + text));
    QVERIFY(text.contains(QStringLiteral("Portal: Velorna")));
#endif
}

// The real program: a standard checkup against a loopback address where
// nothing listens (every port refused, the time port unreachable), with
// --why --rules --report. Its report has the summary, the advice under the
// failed lines and the rules' table, as the window's would.
void TestReportReadback::commandLineRunReadsBack()
{
#ifndef VPNCHECKUP_CLI
    QSKIP("the command line is not built here");
#else
    requireReaders();
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString server = QStringLiteral("127.0.77.219");
    const QString ini = dir.filePath(QStringLiteral("vpncheckup.INI"));
    {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[GENERAL]\nvservername_ip=%1\nvservername=%1\nvovpnserverip=%1\n"
                                  "vovpnservername=%1\nApplicationName=Acme\n")
                       .arg(server)
                       .toLatin1());
    }
    const QString path = dir.filePath(QStringLiteral("cli.rtf"));
    QProcess cli;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM")); // the program picks its own
    cli.setProcessEnvironment(environment);
    cli.start(QStringLiteral(VPNCHECKUP_CLI),
              {QStringLiteral("--ini"), ini, QStringLiteral("--ntp-host"), server, QStringLiteral("--why"),
               QStringLiteral("--rules"), QStringLiteral("--report"), path});
    QVERIFY(cli.waitForStarted(10000));
    if (!cli.waitForFinished(60000)) {
        cli.kill(); // by its own pid
        cli.waitForFinished(5000);
        QFAIL("the checkup ran past 60 s");
    }
    const QByteArray out = cli.readAllStandardOutput();
    QVERIFY2(QFile::exists(path), cli.readAllStandardError().constData());

    const QString text = flat(QString::fromUtf8(runReader(QStringLiteral("unrtf"), {QStringLiteral("--text"), path})));
    QVERIFY(text.contains(QStringLiteral("Summary:")));
    QVERIFY2(text.contains(QStringLiteral("Acme connection: NOT possible")), qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("Portal: Acme")));
    QVERIFY(text.contains(QStringLiteral("Computer: ") + ReportText::computerName()));
    // Each advice the command line printed under a failed line is under
    // that line in the report.
    int advised = 0;
    for (const QByteArray &line : out.split('\n')) {
        const QByteArray advice = line.trimmed();
        if (!advice.startsWith("advice: "))
            continue;
        ++advised;
        const QString sentence = flat(QString::fromUtf8(advice.mid(8)));
        QVERIFY2(text.contains(QStringLiteral("Advice: ") + sentence), qPrintable(sentence));
    }
    QVERIFY2(advised >= 3, out.constData()); // TCP 80, 443 and 1194 at least
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().count("\\trowd") >= 8);
    QVERIFY(text.contains(flat(ReportText::ruleHeading().join(u' '))));
    QVERIFY(text.contains(QStringLiteral("TCP 443 ") + server));
#endif
}

// A PDF that cannot be written fails as an RTF does: the error box with the
// system's text, no file, and nothing said about a save.
void TestReportReadback::pdfFailsLikeRtf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    m_form->showRun(failedRun(QStringLiteral("Velorna")));
    const QString path = dir.filePath(QStringLiteral("missing/report.pdf"));
    QVERIFY(!m_form->saveReport(path, TForm_Report::Format::Pdf));
    QCOMPARE(m_errors.size(), 1);
    QVERIFY(!m_errors.first().isEmpty());
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(m_form->savedMessage().isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_MAIN(TestReportReadback)
#include "tst_report_readback.moc"
