#include "report/TForm_Report.h"
#include "ui_TForm_Report.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "report/ReportSaveDialog.h"
#include "rtf/PdfFile.h"
#include "rtf/ReportDocument.h"
#include "rtf/RtfFile.h"
#include "ui/ErrorBox.h"
#include "ui/ImageList.h"

TForm_Report::TForm_Report(QWidget *parent) : QDialog(parent), ui(new Ui::TForm_Report)
{
    ImageList::initResources();
    ui->setupUi(this);
    // The tab order is BtnOK, BtnSave, Report, then the choice of reasons; the
    // window opens on the first of them, not on the first child created (the
    // report above the buttons).
    ui->BtnOK->setFocus();
    connect(ui->BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->BtnSave, &QPushButton::clicked, this, [this] {
        try {
            BtnSaveClick();
        } catch (...) {
            ErrorBox::showCurrentException();
        }
    });
    connect(ui->ChkReasons, &QCheckBox::toggled, this, [this] {
        if (m_hasRun)
            rebuild();
    });
}

TForm_Report::~TForm_Report()
{
    delete ui;
}

QTextEdit *TForm_Report::Report() const
{
    return ui->Report;
}

void TForm_Report::setReportLines(const QStringList &lines)
{
    QTextEdit *report = ui->Report;
    report->clear();
    // Formatting the user typed or pasted last time must not leak into the new
    // text, which takes the current character format.
    report->setCurrentCharFormat(QTextCharFormat());
    ReportDocument::fill(*report->document(), lines);
    report->moveCursor(QTextCursor::Start);
    showSaved(QString()); // a new text is saved nowhere yet
}

void TForm_Report::showRun(const ReportText::Run &run)
{
    m_run = run;
    if (!m_run.when.isValid())
        m_run.when = ReportText::now();
    m_hasRun = true;
    rebuild();
}

bool TForm_Report::withReasons() const
{
    return ui->ChkReasons->isChecked();
}

void TForm_Report::rebuild()
{
    setReportLines(ReportText::forRun(m_run, withReasons()));
}

QString TForm_Report::suggestedFileName() const
{
    QString portal = m_run.portal.isEmpty() ? ReportText::portalOf(m_run.rows) : m_run.portal;
    // Letters, digits, dots and hyphens travel on every file system and
    // through every mail program; a leading dot would hide the file.
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]+"));
    portal.replace(unsafe, QStringLiteral("-"));
    while (portal.startsWith(u'.') || portal.startsWith(u'-'))
        portal.remove(0, 1);
    const QDate date = (m_run.when.isValid() ? m_run.when : ReportText::now()).date();
    QString name = QStringLiteral("vpncheckup-");
    if (!portal.isEmpty())
        name += portal + u'-';
    return name + date.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".rtf");
}

QString TForm_Report::documentsFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

void TForm_Report::BtnSaveClick()
{
    ReportSaveDialog dialog(this);
    if (!m_lastFileName.isEmpty()) {
        dialog.selectFile(m_lastFileName);
    } else {
        dialog.setDirectory(documentsFolder());
        dialog.selectFile(suggestedFileName());
    }
    dialog.setQuestion(m_question);
    if (m_chooser)
        m_chooser(dialog);
    else
        dialog.exec();
    if (dialog.result() != QDialog::Accepted)
        return;
    const QString path = dialog.chosenFile();
    if (path.isEmpty())
        return;
    m_lastFileName = path;
    saveReport(path, dialog.chosenIsPdf() ? Format::Pdf : Format::Rtf);
}

bool TForm_Report::saveReport(const QString &path, Format format)
{
    QString error;
    const QTextDocument &document = *ui->Report->document();
    const bool saved = format == Format::Pdf ? PdfFile::save(document, path, &error)
                                             : RtfFile::save(document, path, &error);
    if (!saved) {
        showSaved(QString());
        ErrorBox::show(error);
        return false;
    }
    showSaved(QStringLiteral("Saved to ") + QDir::toNativeSeparators(path));
    return true;
}

// The whole message is the tooltip; the label shows what fits, the file's
// name at its end.
void TForm_Report::showSaved(const QString &message)
{
    m_savedMessage = message;
    ui->SavedTo->setToolTip(message);
    ui->SavedTo->setText(ui->SavedTo->fontMetrics().elidedText(message, Qt::ElideMiddle, ui->SavedTo->width()));
}

void TForm_Report::setFileChooser(FileChooser chooser)
{
    m_chooser = std::move(chooser);
}

void TForm_Report::setQuestion(Question question)
{
    m_question = std::move(question);
}

// The first show centres the window over its parent (QDialog does that for a
// window never moved); from then on it opens where the user left it.
void TForm_Report::setVisible(bool visible)
{
    if (visible && !isVisible() && m_placed)
        move(m_lastPos);
    else if (!visible && isVisible()) {
        m_lastPos = pos();
        m_placed = true;
    }
    QDialog::setVisible(visible);
}

// Esc does nothing of its own here: only "OK" and the close box end the window.
void TForm_Report::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
