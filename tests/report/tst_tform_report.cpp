#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <memory>

#include "common/ReportText.h"
#include "report/ReportSaveDialog.h"
#include "report/TForm_Report.h"
#include "ui/ErrorBox.h"

namespace {

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Runs the window modally; `whileOpen` plays the user inside the modal loop.
// Should it fail before closing the window, a guard closes it after 5 s so
// the test ends instead of hanging.
int execWith(TForm_Report &form, std::function<void()> whileOpen)
{
    QTimer::singleShot(0, &form, std::move(whileOpen));
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &form, [&form] { form.done(-1); });
    guard.start(5000);
    return form.exec();
}

} // namespace

class TestTFormReport : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void layoutAndControls();
    void resizesAroundTheReport();
    void focusOrder();
    void endsOnlyByOkOrCloseBox_data();
    void endsOnlyByOkOrCloseBox();
    void centresFirstThenKeepsPlace();
    void newReportDropsEditsAndFormatting();

    void savesKnownBytes();
    void saveDialogSettings();
    void saveDialogAnswers_data();
    void saveDialogAnswers();
    void saveDialogNamesTheLinkTarget_data();
    void saveDialogNamesTheLinkTarget();
    void suffixEvenWhenNameIsAFolderHere();
    void offersLastNameAgain();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_main; // stands in for the main window
    TForm_Report *m_form = nullptr;
    QStringList m_errors;
    QStringList m_questions;

    template <typename T>
    T *child(const char *name) const
    {
        T *widget = m_form->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qWarning("no child %s", name);
        return widget;
    }
};

void TestTFormReport::init()
{
    m_errors.clear();
    m_questions.clear();
    ErrorBox::setHandler([this](const QString &text) { m_errors << text; });
    m_main = std::make_unique<QWidget>();
    // Small enough that the report window centred over it fits on the
    // offscreen platform's 800 x 600 screen: QDialog keeps windows on screen.
    m_main->setGeometry(100, 50, 600, 500);
    m_main->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_main.get()));
    m_form = new TForm_Report(m_main.get());
    m_form->setQuestion([this](const QString &text) {
        m_questions << text;
        return true;
    });
}

void TestTFormReport::cleanup()
{
    m_main.reset(); // deletes the report window with it
    m_form = nullptr;
    ErrorBox::setHandler({});
}

void TestTFormReport::layoutAndControls()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));

    QCOMPARE(m_form->windowTitle(), QStringLiteral("Report"));
    QCOMPARE(m_form->size(), QSize(556, 580));
    QCOMPARE(m_form->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(m_form->font().pointSize(), 8);

    auto *panel1 = child<QWidget>("Panel1");
    auto *panel2 = child<QWidget>("Panel2");
    QVERIFY(panel1 && panel2);
    QCOMPARE(panel1->geometry(), QRect(0, 520, 556, 60));
    QCOMPARE(panel2->geometry(), QRect(0, 0, 556, 520));

    struct Button
    {
        const char *name;
        QRect geometry;
        QString text;
    };
    for (const Button &b : {Button{"BtnOK", QRect(16, 6, 129, 44), QStringLiteral("OK")},
                            Button{"BtnSave", QRect(176, 6, 129, 44), QStringLiteral("Save as...")}}) {
        auto *button = child<QPushButton>(b.name);
        QVERIFY2(button, b.name);
        QCOMPARE(button->parentWidget(), panel1);
        QCOMPARE(button->geometry(), b.geometry);
        QCOMPARE(button->text(), b.text);
        QCOMPARE(button->iconSize(), QSize(32, 32));
        QVERIFY2(!button->icon().isNull(), b.name);
    }

    // The choice of reasons, visible beside the buttons and on at start.
    auto *reasons = child<QCheckBox>("ChkReasons");
    QVERIFY(reasons);
    QCOMPARE(reasons->parentWidget(), panel1);
    QVERIFY(reasons->isVisible());
    QVERIFY(reasons->isChecked());
    QCOMPARE(reasons->text(), QStringLiteral("Add reasons and advice"));
    QVERIFY(panel1->rect().contains(reasons->geometry()));
    QVERIFY(reasons->geometry().left() >= child<QPushButton>("BtnSave")->geometry().right());
    QVERIFY2(reasons->sizeHint().width() <= reasons->width(), "the caption is not cut");
    QVERIFY(panel1->rect().contains(child<QLabel>("SavedTo")->geometry()));

    QTextEdit *report = m_form->Report();
    QCOMPARE(report, child<QTextEdit>("Report"));
    QCOMPARE(report->parentWidget(), panel2);
    QCOMPARE(report->geometry(), panel2->rect());
    QVERIFY(!report->isReadOnly());
    QVERIFY(report->acceptRichText());
    QCOMPARE(report->font().family(), QStringLiteral("Arial"));
    QCOMPARE(report->font().pointSize(), 12);
    QCOMPARE(report->document()->defaultFont().pointSize(), 12);
    // Long lines wrap at the right edge, as a rich edit control does by
    // default; the horizontal bar shows for what cannot wrap (a wide table).
    QCOMPARE(report->lineWrapMode(), QTextEdit::WidgetWidth);
    QCOMPARE(report->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    QCOMPARE(report->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
}

void TestTFormReport::resizesAroundTheReport()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    m_form->resize(800, 700);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->size(), QSize(800, 700), 2000);
    QCOMPARE(child<QWidget>("Panel1")->geometry(), QRect(0, 640, 800, 60));
    QCOMPARE(m_form->Report()->size(), QSize(800, 640));
    QCOMPARE(child<QPushButton>("BtnSave")->geometry(), QRect(176, 6, 129, 44));
}

void TestTFormReport::focusOrder()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form));
    // The choice of reasons comes after the three the window had before it.
    QWidget *expected[] = {child<QPushButton>("BtnOK"), child<QPushButton>("BtnSave"), m_form->Report(),
                           child<QCheckBox>("ChkReasons"), child<QPushButton>("BtnOK")};
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), expected[0], 2000);
    for (int i = 1; i < 5; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), expected[i]);
    }
}

void TestTFormReport::endsOnlyByOkOrCloseBox_data()
{
    QTest::addColumn<bool>("byOk");
    QTest::addColumn<int>("result");
    QTest::addRow("OK button: modal result OK") << true << int(QDialog::Accepted);
    QTest::addRow("close box") << false << int(QDialog::Rejected);
}

void TestTFormReport::endsOnlyByOkOrCloseBox()
{
    QFETCH(bool, byOk);
    QFETCH(int, result);

    m_form->setReportLines({QStringLiteral("text")});
    bool stillOpenAfterEsc = false;
    const int got = execWith(*m_form, [&] {
        QTest::keyClick(m_form->Report(), Qt::Key_Escape);
        QTest::keyClick(child<QPushButton>("BtnOK"), Qt::Key_Escape);
        QTest::keyClick(m_form, Qt::Key_Escape);
        QApplication::processEvents();
        stillOpenAfterEsc = m_form->isVisible();
        if (byOk)
            QTest::mouseClick(child<QPushButton>("BtnOK"), Qt::LeftButton);
        else
            m_form->windowHandle()->close(); // what the window system's close box does
    });
    QVERIFY(stillOpenAfterEsc);
    QCOMPARE(got, result);
    QVERIFY(!m_form->isVisible());
    QCOMPARE(m_form->Report()->toPlainText(), QStringLiteral("text")); // the text stays for next time
}

void TestTFormReport::centresFirstThenKeepsPlace()
{
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    const QPoint offset = m_form->frameGeometry().center() - m_main->frameGeometry().center();
    QVERIFY2(offset.manhattanLength() <= 2, qPrintable(QStringLiteral("offset %1,%2").arg(offset.x()).arg(offset.y())));

    // The user drags the window: the window system moves it, not the program.
    const QPoint left(37, 41);
    m_form->windowHandle()->setFramePosition(left);
    QTRY_COMPARE_WITH_TIMEOUT(m_form->frameGeometry().topLeft(), left, 2000);
    m_form->close();

    m_main->move(400, 300);
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form));
    QCOMPARE(m_form->frameGeometry().topLeft(), left);
}

void TestTFormReport::newReportDropsEditsAndFormatting()
{
    QTextEdit *report = m_form->Report();
    m_form->setReportLines({QStringLiteral("first")});

    // The user makes the text bold and red and types on.
    report->selectAll();
    QTextCharFormat loud;
    loud.setFontWeight(QFont::Bold);
    loud.setForeground(Qt::red);
    loud.setFontFamilies({QStringLiteral("Courier New")});
    report->mergeCurrentCharFormat(loud);
    report->moveCursor(QTextCursor::End);
    report->insertPlainText(QStringLiteral(" edited"));

    const QStringList lines{QStringLiteral("Report from x"), QString(), QStringLiteral("{\\par}"),
                            QStringLiteral("\u00e4")};
    m_form->setReportLines(lines);

    QTextDocument *document = report->document();
    QCOMPARE(document->blockCount(), lines.size());
    int i = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next(), ++i) {
        QCOMPARE(block.text(), lines.at(i));
        QVERIFY(block.blockFormat().properties().isEmpty() || block.blockFormat() == QTextBlockFormat());
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY2(it.fragment().charFormat().properties().isEmpty(), qPrintable(it.fragment().text()));
    }
    QVERIFY(!document->isUndoAvailable()); // Ctrl+Z cannot wipe the new report
    QVERIFY(!report->currentCharFormat().hasProperty(QTextFormat::FontWeight));

    // Typing into the fresh report comes out in the control's font.
    report->moveCursor(QTextCursor::End);
    report->insertPlainText(QStringLiteral("x"));
    QVERIFY(!report->currentCharFormat().hasProperty(QTextFormat::ForegroundBrush));
}

// The bytes of a saved report are the contract with every RTF reader: a
// report with a proxy block, characters beyond ASCII and RTF's own
// delimiters, as the file the user gets.
void TestTFormReport::savesKnownBytes()
{
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath(QStringLiteral("known.rtf"));
    ReportText::Proxy proxy;
    proxy.used = true;
    proxy.name = QStringLiteral("proxy.test");
    proxy.port = QStringLiteral("3128");
    proxy.username = QStringLiteral("DOMAIN\\tech");
    const QList<ReportText::Row> rows{
        {ResultStatus::InProgress, QStringLiteral("Trying to Ping 198.18.0.1")},
        {ResultStatus::Passed, QStringLiteral("Server is reachable (1 ms)")},
        {ResultStatus::Failed, QStringLiteral("Port {1194} NOT reachable: Gr\u00fc\u00dfe \u0416 \u4e2d \ud55c \ufffd ")
                                   + QString::fromUcs4(U"\U0001F600")},
        {ResultStatus::Notice, QStringLiteral("Checkup cancelled by user")},
    };
    m_form->setReportLines(
        ReportText::build(rows, proxy, QDateTime(QDate(2026, 12, 15), QTime(14, 30, 5)), QLocale::c()));
    QVERIFY(m_form->saveReport(path));
    QVERIFY(m_errors.isEmpty());

    const QByteArray expected = readAll(QStringLiteral(VPNCHECKUP_SOURCE_DIR "/tests/data/rtf/report-known.rtf"));
    QVERIFY(!expected.isEmpty());
    QCOMPARE(readAll(path), expected);
}

void TestTFormReport::saveDialogSettings()
{
    bool seen = false;
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        seen = true;
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Save Report"));
        QCOMPARE(dialog.nameFilters(),
                 (QStringList{QStringLiteral("Richtext (*.rtf)"), QStringLiteral("PDF (*.pdf)")}));
        QCOMPARE(dialog.selectedNameFilter(), QStringLiteral("Richtext (*.rtf)"));
        QCOMPARE(dialog.defaultSuffix(), QStringLiteral("rtf"));
        QCOMPARE(dialog.acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog.fileMode(), QFileDialog::AnyFile);
        QVERIFY(dialog.testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog.isSizeGripEnabled());
        QCOMPARE(dialog.parentWidget(), m_form);
        dialog.reject();
    });
    m_form->BtnSaveClick();
    QVERIFY(seen);
    QVERIFY(m_questions.isEmpty());
    QVERIFY(m_errors.isEmpty());
    QVERIFY(m_form->lastFileName().isEmpty());
}

void TestTFormReport::saveDialogAnswers_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("existing"); // content of the file before, empty: none
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("written"); // the file that must hold the RTF, empty: nothing written

    QTest::addRow("cancelled: nothing") << QString() << QByteArray() << true << QString() << QString();
    QTest::addRow("no extension gets .rtf, a new file asks nothing")
        << QStringLiteral("report") << QByteArray() << true << QString() << QStringLiteral("report.rtf");
    QTest::addRow(".rtf kept") << QStringLiteral("report.rtf") << QByteArray() << true << QString()
                               << QStringLiteral("report.rtf");
    QTest::addRow(".txt still written as RTF")
        << QStringLiteral("report.txt") << QByteArray() << true << QString() << QStringLiteral("report.txt");
    QTest::addRow("new file: written though the answer would be no")
        << QStringLiteral("report") << QByteArray() << false << QString() << QStringLiteral("report.rtf");
    QTest::addRow("overwrite: yes replaces")
        << QStringLiteral("old.rtf") << QByteArray("old content") << true
        << ReportSaveDialog::overwriteQuestion(QStringLiteral("old.rtf")) << QStringLiteral("old.rtf");
    QTest::addRow("overwrite: no writes nothing")
        << QStringLiteral("old") << QByteArray("old content") << false
        << ReportSaveDialog::overwriteQuestion(QStringLiteral("old.rtf")) << QString();
}

void TestTFormReport::saveDialogNamesTheLinkTarget_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::addRow("link to a file") << true;
    QTest::addRow("dangling link") << false;
}

void TestTFormReport::saveDialogNamesTheLinkTarget()
{
    // Saving writes through a link to the file it names: the question says
    // which file that is.
#ifdef Q_OS_WIN
    QSKIP("QFile::link makes a Windows shortcut (.lnk), which is a file of its own, not a link");
#endif
    QFETCH(bool, targetExists);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("elsewhere.dat"));
    if (targetExists)
        writeFile(target, "precious");
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("report.rtf"))));
    m_form->setReportLines({QStringLiteral("Report from today")});
    m_form->setQuestion([&](const QString &text) {
        m_questions << text;
        return false;
    });
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        dialog.setDirectory(dir.path());
        dialog.selectFile(QStringLiteral("report.rtf"));
        dialog.accept();
        if (dialog.result() != QDialog::Accepted)
            dialog.reject();
    });
    m_form->BtnSaveClick();
    QCOMPARE(m_questions,
             QStringList{ReportSaveDialog::linkQuestion(QStringLiteral("report.rtf"), target, targetExists)});
    QVERIFY(m_questions.first().contains(target));
    if (targetExists)
        QCOMPARE(readAll(target), QByteArray("precious"));
    else
        QVERIFY(!QFile::exists(target));
}

void TestTFormReport::saveDialogAnswers()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, existing);
    QFETCH(bool, answer);
    QFETCH(QString, question);
    QFETCH(QString, written);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString oldPath = dir.filePath(QStringLiteral("old.rtf"));
    if (!existing.isEmpty())
        writeFile(oldPath, existing);
    m_form->setReportLines({QStringLiteral("Report from today"), QStringLiteral("PASSED: x")});
    m_form->setQuestion([&](const QString &text) {
        m_questions << text;
        return answer;
    });

    bool stayedOpenAfterNo = false;
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        if (typed.isEmpty()) {
            dialog.reject();
            return;
        }
        dialog.setDirectory(dir.path());
        dialog.selectFile(typed);
        dialog.accept();
        if (dialog.result() != QDialog::Accepted) {
            stayedOpenAfterNo = true; // back in the dialog: the user gives up
            dialog.reject();
        }
    });
    m_form->BtnSaveClick();

    QCOMPARE(m_questions, question.isEmpty() ? QStringList() : QStringList{question});
    QVERIFY(m_errors.isEmpty());
    QCOMPARE(stayedOpenAfterNo, !question.isEmpty() && !answer);
    QStringList expectedFiles;
    if (!existing.isEmpty())
        expectedFiles << QStringLiteral("old.rtf");
    if (!written.isEmpty() && !expectedFiles.contains(written))
        expectedFiles << written;
    expectedFiles.sort();
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name), expectedFiles);
    if (!written.isEmpty()) {
        const QByteArray rtf = readAll(dir.filePath(written));
        QVERIFY2(rtf.startsWith("{\\rtf1\\ansi"), rtf.left(40));
        QVERIFY(rtf.contains("Report from today\\par"));
        QCOMPARE(m_form->lastFileName(), dir.filePath(written));
    } else {
        QVERIFY(m_form->lastFileName().isEmpty());
    }
    if (!existing.isEmpty() && written != QStringLiteral("old.rtf"))
        QCOMPARE(readAll(oldPath), existing);
}

// QFileDialog decides on its default suffix by looking at the bare typed
// name relative to the process's working directory: "report" beside a folder
// "report" there would be saved without ".rtf".
void TestTFormReport::suffixEvenWhenNameIsAFolderHere()
{
    QTemporaryDir workingDir;
    QTemporaryDir target;
    QVERIFY(workingDir.isValid() && target.isValid());
    QVERIFY(QDir(workingDir.path()).mkdir(QStringLiteral("report")));
    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(workingDir.path()));
    const auto restore = qScopeGuard([&before] { QDir::setCurrent(before); });

    m_form->setReportLines({QStringLiteral("x")});
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        dialog.setDirectory(target.path());
        dialog.selectFile(QStringLiteral("report"));
        dialog.accept();
    });
    m_form->BtnSaveClick();
    QCOMPARE(m_form->lastFileName(), target.filePath(QStringLiteral("report.rtf")));
    QVERIFY(QFile::exists(target.filePath(QStringLiteral("report.rtf"))));
}

void TestTFormReport::offersLastNameAgain()
{
    QVERIFY(m_dir.isValid());
    const QString first = m_dir.filePath(QStringLiteral("first.rtf"));
    m_form->setReportLines({QStringLiteral("one")});

    QStringList offered;
    m_form->setFileChooser([&](ReportSaveDialog &dialog) {
        auto *nameBox = dialog.findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(nameBox);
        offered << nameBox->text();
        if (offered.size() == 1) {
            dialog.setDirectory(m_dir.path());
            dialog.selectFile(QStringLiteral("first"));
        }
        dialog.accept(); // the second time: the offered name as it stands
    });
    m_form->BtnSaveClick();
    QCOMPARE(m_form->lastFileName(), first);
    m_form->setReportLines({QStringLiteral("two")});
    m_form->BtnSaveClick();

    QCOMPARE(offered, (QStringList{m_form->suggestedFileName(), QStringLiteral("first.rtf")}));
    QCOMPARE(m_questions, QStringList{ReportSaveDialog::overwriteQuestion(QStringLiteral("first.rtf"))});
    QVERIFY(readAll(first).contains("two\\par"));
}

QTEST_MAIN(TestTFormReport)
#include "tst_tform_report.moc"
