#include "report/TForm_Report.h"
#include "ui_TForm_Report.h"

#include <QKeyEvent>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>

#include "report/ReportSaveDialog.h"
#include "rtf/RtfFile.h"
#include "ui/ErrorBox.h"
#include "ui/ImageList.h"

TForm_Report::TForm_Report(QWidget *parent) : QDialog(parent), ui(new Ui::TForm_Report)
{
    ImageList::initResources();
    ui->setupUi(this);
    // The tab order is BtnOK, BtnSave, Report; the window opens on the first
    // of them, not on the first child created (the report above the buttons).
    ui->BtnOK->setFocus();
    connect(ui->BtnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ui->BtnSave, &QPushButton::clicked, this, [this] {
        try {
            BtnSaveClick();
        } catch (...) {
            ErrorBox::showCurrentException();
        }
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
    // text: setPlainText() gives the whole text the current character format.
    report->setCurrentCharFormat(QTextCharFormat());
    // One setPlainText() leaves no undo step behind and lets the layout run
    // lazily, which inserting paragraph by paragraph does not.
    report->setPlainText(lines.join(u'\n'));
    report->moveCursor(QTextCursor::Start);
}

void TForm_Report::BtnSaveClick()
{
    ReportSaveDialog dialog(this);
    if (!m_lastFileName.isEmpty())
        dialog.selectFile(m_lastFileName);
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
    saveReport(path);
}

bool TForm_Report::saveReport(const QString &path)
{
    QString error;
    if (RtfFile::save(*ui->Report->document(), path, &error))
        return true;
    ErrorBox::show(error);
    return false;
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
