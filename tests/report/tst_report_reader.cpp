// Saved reports read back by a real RTF reader: LibreOffice, headless.
// Every file is converted in one soffice call per target format, since each
// start of LibreOffice costs seconds.
#include <QDir>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <unistd.h>

#include "app/TForm_Main.h"
#include "common/ReportText.h"
#include "report/TForm_Report.h"
#include "tests/support/MainWindowControls.h"
#include "tests/support/TestRequirements.h"
#include "ui/ErrorBox.h"

namespace {

constexpr int kConversionTimeoutMs = 180000;

struct CorpusFile
{
    QString name;
    QStringList lines;
};

QList<CorpusFile> corpus()
{
    const QDateTime when(QDate(2026, 12, 15), QTime(14, 30, 5));
    ReportText::Proxy proxy;
    proxy.used = true;
    proxy.name = QStringLiteral("proxy.test");
    proxy.port = QStringLiteral("3128");
    proxy.username = QStringLiteral("DOMAIN\\tech");
    return {
        {QStringLiteral("ascii"),
         ReportText::build({{ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1")},
                            {ResultStatus::Passed, QStringLiteral("Server is reachable (1 ms)")},
                            {ResultStatus::Failed, QStringLiteral("Port 1194 is NOT reachable")}},
                           proxy, when, QLocale::c())},
        {QStringLiteral("latin1"),
         {QStringLiteral("Gr\u00fc\u00dfe aus K\u00f6ln, caf\u00e9, na\u00efve, \u00ff, \u00a1\u00bf, "
                         "\u00a9\u00ae\u00b0\u00b1\u00b5, \u00bd")}},
        {QStringLiteral("cp1252-only"), {QStringLiteral("\u20ac \u201equoted\u201c \u2013 \u2026 \u2122")}},
        {QStringLiteral("cyrillic"),
         {QStringLiteral("\u0421\u0435\u0440\u0432\u0435\u0440 \u043d\u0435\u0434\u043e\u0441\u0442\u0443\u043f\u0435"
                         "\u043d (\u043f\u043e\u0440\u0442 1194)")}},
        {QStringLiteral("chinese"), {QStringLiteral("\u670d\u52a1\u5668\u53ef\u4ee5\u8bbf\u95ee (12 \u6beb\u79d2)")}},
        {QStringLiteral("above-32767"), {QStringLiteral("\ud55c\uad6d\uc5b4 \ud14c\uc2a4\ud2b8 \uff21\uff22")}},
        {QStringLiteral("replacement-character"), {QStringLiteral("bad byte: \ufffd end")}},
        {QStringLiteral("emoji"), {QStringLiteral("ok ") + QString::fromUcs4(U"\U0001F600 and \U0001F511")}},
        {QStringLiteral("braces-backslashes"),
         {QStringLiteral("{\\rtf1} \\par {}}{ \\\\ \\u1234? \\'e4 C:\\temp\\"), QStringLiteral("}"),
          QStringLiteral("\\")}},
        {QStringLiteral("empty-lines"), {QString(), QStringLiteral("a"), QString(), QString(), QStringLiteral("b")}},
    };
}

// Runs soffice in its own process group, so that on a time-out the whole
// group (the launcher and soffice.bin) is killed by that id.
bool runSoffice(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted(10000))
        return false;
    const pid_t group = pid_t(process.processId());
    const bool finished = process.waitForFinished(kConversionTimeoutMs);
    if (!finished) {
        ::kill(-group, SIGKILL);
        process.waitForFinished(5000);
    }
    *output = process.readAll();
    return finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestReportReader : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();

    void textReadsBack_data();
    void textReadsBack();
    void formattingReadsBack();
    void passwordNotInFile_data();
    void passwordNotInFile();

private:
    QString rtfPath(const QString &name) const { return m_dir.filePath(name + QStringLiteral(".rtf")); }
    QString convertedPath(const QString &name, const QString &extension) const
    {
        return m_dir.filePath(QStringLiteral("out/") + name + u'.' + extension);
    }
    void saveReport(const QString &name, const QStringList &lines);

    QTemporaryDir m_dir;
    TForm_Report *m_form = nullptr;
    QHash<QString, QString> m_controlText; // file name -> the control's text when saved
    QStringList m_passwords;
};

void TestReportReader::saveReport(const QString &name, const QStringList &lines)
{
    m_form->setReportLines(lines);
    QVERIFY(m_form->saveReport(rtfPath(name)));
    m_controlText.insert(name, m_form->Report()->toPlainText());
}

void TestReportReader::initTestCase()
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        VC_REQUIRE_SKIP("LibreOffice (soffice) is not installed: tools/dev/packages.d/report.txt");
    QVERIFY(m_dir.isValid());
    ErrorBox::setHandler([](const QString &text) { QFAIL(qPrintable(text)); });
    m_form = new TForm_Report;
    const auto deleteForm = qScopeGuard([this] { delete m_form; });

    QStringList textFiles;
    for (const CorpusFile &file : corpus()) {
        saveReport(file.name, file.lines);
        textFiles << rtfPath(file.name);
    }

    // The passwords are typed into the main window, whose "Report" builds the
    // text; the report window saves it while open.
    m_passwords = {QStringLiteral("Q"), QStringLiteral("Zq9#xW!k2L"), QStringLiteral("p\u00e4ss\u20acW0rd-\u0416"),
                   QStringLiteral("Vy7-").repeated(40)};
    {
        TForm_Main main;
        main.setReportWindow(m_form);
        main.AddResult(ResultStatus::Passed, QStringLiteral("Proxy tunnel to port 443 works"));
        controlsOf(main).Rbtnuseproxy->setChecked(true);
        controlsOf(main).Edt_Proxyname->setText(QStringLiteral("proxy.test"));
        controlsOf(main).EdtProxyport->setText(QStringLiteral("8080"));
        controlsOf(main).Edtusername->setText(QStringLiteral("tech"));
        for (int i = 0; i < m_passwords.size(); ++i) {
            controlsOf(main).EdtPassword->setText(m_passwords.at(i));
            const QString name = QStringLiteral("password-%1").arg(i);
            QTimer::singleShot(0, m_form, [&] {
                QVERIFY(m_form->saveReport(rtfPath(name)));
                m_form->accept();
            });
            main.BtnReportClick();
            textFiles << rtfPath(name);
        }
    }

    // Formatting as text pasted into the control brings it: one word per run.
    m_form->setReportLines({QStringLiteral("plain BoldRun ItalicRun RedRun UnderRun StrikeRun MonoRun tail")});
    QTextCursor cursor(m_form->Report()->document());
    auto format = [&cursor](const QString &word, const QTextCharFormat &charFormat) {
        cursor = cursor.document()->find(word);
        QVERIFY(!cursor.isNull());
        cursor.mergeCharFormat(charFormat);
    };
    QTextCharFormat bold, italic, red, under, strike, mono;
    bold.setFontWeight(QFont::Bold);
    italic.setFontItalic(true);
    red.setForeground(QColor(0xff, 0x00, 0x00));
    under.setFontUnderline(true);
    strike.setFontStrikeOut(true);
    mono.setFontFamilies({QStringLiteral("Courier New")});
    mono.setFontPointSize(20);
    format(QStringLiteral("BoldRun"), bold);
    format(QStringLiteral("ItalicRun"), italic);
    format(QStringLiteral("RedRun"), red);
    format(QStringLiteral("UnderRun"), under);
    format(QStringLiteral("StrikeRun"), strike);
    format(QStringLiteral("MonoRun"), mono);
    QVERIFY(m_form->saveReport(rtfPath(QStringLiteral("formatted"))));

    // soffice wants --outdir right after the filter of --convert-to.
    const QString profile = QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("profile"))).toString();
    const auto convert = [&](const QString &filter, const QStringList &files) {
        return QStringList{QStringLiteral("-env:UserInstallation=") + profile,
                           QStringLiteral("--headless"),
                           QStringLiteral("--norestore"),
                           QStringLiteral("--convert-to"),
                           filter,
                           QStringLiteral("--outdir"),
                           m_dir.filePath(QStringLiteral("out"))}
               + files;
    };
    QByteArray output;
    QVERIFY2(runSoffice(soffice, convert(QStringLiteral("txt:Text (encoded):UTF8"), textFiles), &output),
             output.constData());
    QVERIFY2(runSoffice(soffice, convert(QStringLiteral("html"), {rtfPath(QStringLiteral("formatted"))}), &output),
             output.constData());
}

void TestReportReader::textReadsBack_data()
{
    QTest::addColumn<QString>("name");
    for (const CorpusFile &file : corpus())
        QTest::addRow("%s", qPrintable(file.name)) << file.name;
}

// LibreOffice's text export writes a byte order mark and ends every
// paragraph with a line feed.
void TestReportReader::textReadsBack()
{
    QFETCH(QString, name);
    QFile file(convertedPath(name, QStringLiteral("txt")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QCOMPARE(text, m_controlText.value(name) + u'\n');
}

void TestReportReader::formattingReadsBack()
{
    QFile file(convertedPath(QStringLiteral("formatted"), QStringLiteral("html")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString html = QString::fromUtf8(file.readAll());
    const auto has = [&html](const QString &pattern) {
        return html.contains(QRegularExpression(pattern, QRegularExpression::CaseInsensitiveOption));
    };
    QVERIFY2(has(QStringLiteral("<b>BoldRun</b>")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("<i>ItalicRun</i>")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("<font color=\"#ff0000\">(<[^>]+>)*RedRun<")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("<u>UnderRun</u>")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("<(strike|s|del)>(<[^>]+>)*StrikeRun<")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("face=\"Courier New[^\"]*\">(<[^>]+>)*MonoRun<")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("font-size: 20pt\">(<[^>]+>)*MonoRun<")), qPrintable(html));
    // The runs between stay plain, in the control's Arial 12 pt.
    QVERIFY2(!has(QStringLiteral("<(b|i|u)>[^<]*(plain|tail)")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("face=\"Arial")), qPrintable(html));
    QVERIFY2(has(QStringLiteral("font-size: 12pt")), qPrintable(html));
}

void TestReportReader::passwordNotInFile_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < 4; ++i)
        QTest::addRow("password %d", i) << i;
}

void TestReportReader::passwordNotInFile()
{
    QFETCH(int, index);
    const QString name = QStringLiteral("password-%1").arg(index);
    QFile file(convertedPath(name, QStringLiteral("txt")));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY(text.contains(QStringLiteral("\nPassword: **********\n")));
    QVERIFY(!text.contains(m_passwords.at(index)));
}

QTEST_MAIN(TestReportReader)
#include "tst_report_reader.moc"
