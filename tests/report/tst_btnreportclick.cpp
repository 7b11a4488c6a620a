// "Report" on the main window: the report is built from the rows of LV and
// the proxy fields at the moment of the click, shown modally, and saved.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>
#include <memory>

#include "app/TForm_Main.h"
#include "common/ReasonAdvice.h"
#include "common/ReportText.h"
#include "report/ReportSaveDialog.h"
#include "report/TForm_Report.h"
#include "rtf/RtfWriter.h"
#include "tests/support/MainWindowControls.h"
#include "ui/ErrorBox.h"

namespace {

using Rows = QList<ReportText::Row>;

const QDateTime kClickTime(QDate(2026, 12, 15), QTime(14, 30, 5));

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

Q_DECLARE_METATYPE(ReportText::Row)

class TestBtnReportClick : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportsWhatTheWindowShows_data();
    void reportsWhatTheWindowShows();
    void secondReportIsFresh();
    void passwordNeverReachesTheFile_data();
    void passwordNeverReachesTheFile();
    void reportDuringWaitPausesTheCaller();

private:
    // Clicks "Report" and runs `whileOpen` inside the report window's modal
    // loop; it must close the window. A guard closes it after 5 s should a
    // check fail first, so the test ends instead of hanging.
    void clickReport(const std::function<void()> &whileOpen);
    void fillWindow(const Rows &rows, bool useProxy, const QString &name, const QString &port, const QString &user,
                    const QString &password);

    std::unique_ptr<TForm_Main> m_main;
    TForm_Report *m_report = nullptr;
    QStringList m_errors;
};

void TestBtnReportClick::initTestCase()
{
    ReportText::setClock([] { return kClickTime; });
}

void TestBtnReportClick::init()
{
    m_errors.clear();
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    m_main = std::make_unique<TForm_Main>();
    m_report = new TForm_Report(m_main.get()); // as at start-up: hidden, owned by the main window
    m_main->setReportWindow(m_report);
    // Placed so that the report window centred over it fits on the offscreen
    // platform's 800 x 600 screen: QDialog keeps windows on screen.
    m_main->setGeometry(20, 10, 600, 580);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
}

void TestBtnReportClick::cleanup()
{
    m_main.reset();
    m_report = nullptr;
    ErrorBox::setHandler({});
}

void TestBtnReportClick::clickReport(const std::function<void()> &whileOpen)
{
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, m_report, [this] { m_report->done(-1); });
    QTimer::singleShot(0, m_report, [this, whileOpen, &guard] {
        guard.start(5000);
        whileOpen();
    });
    QTest::mouseClick(controlsOf(*m_main).BtnReport, Qt::LeftButton);
}

void TestBtnReportClick::fillWindow(const Rows &rows, bool useProxy, const QString &name, const QString &port,
                                    const QString &user, const QString &password)
{
    for (const ReportText::Row &row : rows)
        m_main->AddResult(row.status, row.text);
    (useProxy ? controlsOf(*m_main).Rbtnuseproxy : controlsOf(*m_main).RBtnNoProxy)->setChecked(true);
    controlsOf(*m_main).Edt_Proxyname->setText(name);
    controlsOf(*m_main).EdtProxyport->setText(port);
    controlsOf(*m_main).Edtusername->setText(user);
    controlsOf(*m_main).EdtPassword->setText(password);
}

void TestBtnReportClick::reportsWhatTheWindowShows_data()
{
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<bool>("useProxy");
    QTest::addColumn<bool>("withReasons"); // the report window's "Add reasons and advice"

    QTest::addRow("empty list, no proxy") << Rows{} << false << false;
    QTest::addRow("every status") << Rows{{ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1")},
                                          {ResultStatus::Passed, QStringLiteral("Server is reachable (1 ms)")},
                                          {ResultStatus::Failed, QStringLiteral("Port 1194 is NOT reachable")},
                                          {ResultStatus::Notice, QStringLiteral("Checkup cancelled by user")}}
                                  << false << false;
    QTest::addRow("every status, with reasons")
        << Rows{{ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1")},
                {ResultStatus::Passed, QStringLiteral("Server is reachable (1 ms)")},
                {ResultStatus::Failed, QStringLiteral("Port 1194 is NOT reachable")},
                {ResultStatus::Notice, QStringLiteral("Checkup cancelled by user")}}
        << true << true;
    QTest::addRow("proxy on") << Rows{{ResultStatus::Passed, QStringLiteral("Proxy tunnel to port 443 works")}} << true
                              << false;
    QTest::addRow("empty proxy list") << Rows{} << true << false;
    QTest::addRow("text with braces and umlauts")
        << Rows{{ResultStatus::Failed, QStringLiteral("{\\} \u00e4\u00f6\u00fc")}} << false << false;
}

void TestBtnReportClick::reportsWhatTheWindowShows()
{
    QFETCH(Rows, rows);
    QFETCH(bool, useProxy);
    QFETCH(bool, withReasons);

    fillWindow(rows, useProxy, QStringLiteral("proxy.test"), QStringLiteral("3128"), QStringLiteral("tech"),
               QStringLiteral("s3cret"));
    // Every row gets the same reason; only failed rows show it.
    LineOutcome why;
    why.reason = QStringLiteral("no-answer");
    why.elapsedMs = 4000;
    QList<LineOutcome> outcomes;
    for (int i = 0; i < controlsOf(*m_main).LV->topLevelItemCount(); ++i) {
        controlsOf(*m_main).LV->topLevelItem(i)->setData(0, Qt::UserRole + 1, QVariant::fromValue(why));
        outcomes << why;
    }
    m_report->findChild<QCheckBox *>(QStringLiteral("ChkReasons"))->setChecked(withReasons);
    ReportText::Proxy proxy;
    proxy.used = useProxy;
    proxy.name = QStringLiteral("proxy.test");
    proxy.port = QStringLiteral("3128");
    proxy.username = QStringLiteral("tech");
    // Without reasons: exactly the report's own lines. With them: those lines
    // in order, the summary before "Results:", the advice under each failed
    // line and the rules' table after the rows.
    const QStringList plain = ReportText::build(rows, proxy, kClickTime, QLocale::system());
    QStringList expected = plain;
    if (withReasons) {
        const QString advice = QStringLiteral("Advice: ") + ReasonAdvice::text(why);
        for (qsizetype i = expected.size() - 1; i >= 0; --i) {
            if (expected.at(i).startsWith(QStringLiteral("FAILED: ")))
                expected.insert(i + 1, advice);
        }
    }

    QStringList shown;
    bool modal = false;
    bool centred = false;
    clickReport([&] {
        modal = QApplication::activeModalWidget() == m_report && m_report->isVisible();
        const QPoint offset = m_report->frameGeometry().center() - m_main->frameGeometry().center();
        centred = offset.manhattanLength() <= 2;
        for (QTextBlock b = m_report->Report()->document()->begin(); b.isValid(); b = b.next()) {
            shown << b.text();
            for (auto it = b.begin(); !it.atEnd() && !withReasons; ++it) {
                if (!it.fragment().charFormat().properties().isEmpty())
                    shown << QStringLiteral("<formatted: %1>").arg(it.fragment().text());
            }
        }
        QTest::mouseClick(m_report->findChild<QPushButton *>(QStringLiteral("BtnOK")), Qt::LeftButton);
    });

    QVERIFY(modal);
    QVERIFY2(centred, "the first report is centred over the main window");
    if (withReasons) {
        // Every line of the report without reasons, and each advice, in order.
        qsizetype at = 0;
        for (const QString &line : std::as_const(expected)) {
            at = shown.indexOf(line, at);
            QVERIFY2(at >= 0, qPrintable(line + QStringLiteral("\nnot in order in:\n") + shown.join(u'\n')));
            ++at;
        }
        QVERIFY(shown.indexOf(QStringLiteral("Summary:")) < shown.indexOf(QStringLiteral("Results:")));
        QVERIFY(shown.contains(QStringLiteral("Firewall rules:")));
        QVERIFY(std::any_of(shown.cbegin(), shown.cend(),
                            [](const QString &l) { return l.startsWith(QStringLiteral("Portal: ")); }));
    } else {
        QCOMPARE(shown, expected);
    }
    QVERIFY(!m_report->isVisible());
    QVERIFY(!shown.join(u'\n').contains(QStringLiteral("s3cret")));
    QCOMPARE(controlsOf(*m_main).LV->topLevelItemCount(), rows.size()); // the main window is left as it was
    QVERIFY(m_errors.isEmpty());
}

void TestBtnReportClick::secondReportIsFresh()
{
    // The report's own lines alone, so the text can be compared whole.
    m_report->findChild<QCheckBox *>(QStringLiteral("ChkReasons"))->setChecked(false);
    fillWindow({{ResultStatus::Passed, QStringLiteral("first run")}}, false, {}, {}, {}, {});
    clickReport([&] {
        QTextEdit *report = m_report->Report();
        report->selectAll();
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        report->mergeCurrentCharFormat(bold);
        report->moveCursor(QTextCursor::End);
        QTest::keyClicks(report, QStringLiteral(" my notes"));
        m_report->close(); // the close box this time
    });
    QVERIFY(m_report->Report()->toPlainText().endsWith(QStringLiteral(" my notes")));

    // A new run: LV is emptied and refilled; a second later "Report" again.
    controlsOf(*m_main).LV->clear();
    m_main->AddResult(ResultStatus::Failed, QStringLiteral("second run"));
    const QDateTime later = kClickTime.addSecs(1);
    ReportText::setClock([later] { return later; });
    QString text;
    QByteArray rtf;
    clickReport([&] {
        text = m_report->Report()->toPlainText();
        rtf = RtfWriter::write(*m_report->Report()->document());
        m_report->accept();
    });
    ReportText::setClock([] { return kClickTime; });

    QCOMPARE(text,
             ReportText::build({{ResultStatus::Failed, QStringLiteral("second run")}}, {}, later, QLocale::system())
                 .join(u'\n'));
    QVERIFY(!rtf.contains("\\b")); // the bold of the first report is gone with its text
}

void TestBtnReportClick::passwordNeverReachesTheFile_data()
{
    QTest::addColumn<QString>("password");
    QTest::addRow("one character") << QStringLiteral("\u00a7");
    QTest::addRow("ten characters, as many as the stars") << QStringLiteral("Zq9#xW!k2L");
    QTest::addRow("eleven characters") << QStringLiteral("Zq9#xW!k2Lm");
    QTest::addRow("non-ASCII and beyond the BMP")
        << QStringLiteral("p\u00e4ss\u20ac") + QString::fromUcs4(U"\U0001F511");
    QTest::addRow("long") << QStringLiteral("Vy7-").repeated(100);
    QTest::addRow("stars themselves") << QStringLiteral("**********X");
}

// The password is typed in the main window; neither the report window nor
// the saved file may hold it, in plain or in RTF escapes.
void TestBtnReportClick::passwordNeverReachesTheFile()
{
    QFETCH(QString, password);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("customer.rtf"));
    fillWindow({{ResultStatus::Passed, QStringLiteral("Proxy tunnel to port 1194 works")}}, true,
               QStringLiteral("proxy.test"), QStringLiteral("8080"), QStringLiteral("tech"), password);
    m_report->setQuestion([](const QString &) { return true; });
    m_report->setFileChooser([&](ReportSaveDialog &dialog) {
        dialog.setDirectory(dir.path());
        dialog.selectFile(QStringLiteral("customer"));
        dialog.accept();
    });

    QString text;
    clickReport([&] {
        text = m_report->Report()->toPlainText();
        QTest::mouseClick(m_report->findChild<QPushButton *>(QStringLiteral("BtnSave")), Qt::LeftButton);
        QTest::mouseClick(m_report->findChild<QPushButton *>(QStringLiteral("BtnOK")), Qt::LeftButton);
    });

    const QByteArray rtf = readAll(path);
    QVERIFY2(rtf.startsWith("{\\rtf1"), qPrintable(path));
    QVERIFY(text.endsWith(QStringLiteral("\nPassword: **********")));
    QVERIFY(rtf.contains("Password: **********\\par\n}"));
    QVERIFY(!text.contains(password));
    QVERIFY(!rtf.contains(password.toUtf8()));
    QVERIFY(!rtf.contains(RtfWriter::escapeText(password)));
    QVERIFY(m_errors.isEmpty());
}

// A checkup waits for its answers in a loop that handles pending events;
// "Report" clicked meanwhile shows the rows present at that moment, its modal
// loop runs nested, the waiting code goes on only after the window closes,
// and timer events keep arriving while the window is open.
void TestBtnReportClick::reportDuringWaitPausesTheCaller()
{
    m_main->AddResult(ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1"));
    QStringList events;
    int ticksWhileOpen = 0;
    QTimer tick;
    tick.setInterval(20);
    connect(&tick, &QTimer::timeout, this, [&] {
        if (m_report->isVisible())
            ++ticksWhileOpen;
    });
    tick.start();

    QTimer::singleShot(0, this, [&] {
        clickReport([&] {
            events << QStringLiteral("report shown");
            QTRY_VERIFY_WITH_TIMEOUT(ticksWhileOpen >= 3, 2000);
            m_report->accept();
        });
        events << QStringLiteral("report closed");
    });
    // The waiting run: its next step comes only when the wait ends.
    QElapsedTimer waited;
    waited.start();
    while (!events.contains(QStringLiteral("report closed")) && waited.elapsed() < 8000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    m_main->AddResult(ResultStatus::Passed, QStringLiteral("Server is reachable (2 ms)"));
    events << QStringLiteral("run went on");

    QCOMPARE(events, (QStringList{QStringLiteral("report shown"), QStringLiteral("report closed"),
                                  QStringLiteral("run went on")}));
    QVERIFY(ticksWhileOpen >= 3);
    const QString text = m_report->Report()->toPlainText();
    QVERIFY(text.contains(QStringLiteral("PASSED: Trying to Ping 198.18.0.1")));
    QVERIFY(!text.contains(QStringLiteral("Server is reachable")));
}

QTEST_MAIN(TestBtnReportClick)
#include "tst_btnreportclick.moc"
