#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

#include "common/ReportText.h"

class ReportSaveDialog;
class QTextEdit;

namespace Ui {
class TForm_Report;
}

// The report window: an editable rich text report and "Save as..." to RTF
// or PDF. Created hidden at start-up and reused by every report. Its choice
// "Add reasons and advice" (on at start) adds the summary, the advice and
// the firewall rules to the report of a run.
class TForm_Report : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_Report(QWidget *parent = nullptr);
    ~TForm_Report() override;

    QTextEdit *Report() const;

    // Replaces the whole text by these lines, one paragraph each, in the
    // control's font and without other formatting; edits made before are lost.
    void setReportLines(const QStringList &lines);

    // The report of a run, with or without reasons as the window's choice
    // stands; the choice builds it again when it changes (edits are lost
    // then, as with a new report).
    void showRun(const ReportText::Run &run);
    bool withReasons() const;

    // "Save as...": asks for a file and writes the report there as RTF, or
    // as PDF when the user picks that type or a name ending in ".pdf". The
    // first time the dialog offers suggestedFileName() in the user's
    // documents folder; then the name chosen last.
    void BtnSaveClick();

    // "vpncheckup-<portal>-<yyyy-MM-dd>.rtf" for the run shown (the date of
    // the report), characters a file name should not hold replaced by "-".
    QString suggestedFileName() const;
    // The documents folder (QStandardPaths), else the home folder.
    static QString documentsFolder();

    enum class Format { Rtf, Pdf };
    // Writes the report to `path`, atomically: on failure the error box
    // shows the system's text, no partial file is left and an existing file
    // keeps its content. The window and its text stay as they are; on
    // success the window says where the file went (savedMessage()).
    bool saveReport(const QString &path, Format format = Format::Rtf);
    QString savedMessage() const { return m_savedMessage; }

    // The name chosen last, offered again by the next save dialog.
    QString lastFileName() const { return m_lastFileName; }

    // Seams for tests, standing in for the person at the keyboard.
    // The chooser works the save dialog as configured and leaves it accepted or
    // rejected; by default the dialog runs modally.
    using FileChooser = std::function<void(ReportSaveDialog &dialog)>;
    void setFileChooser(FileChooser chooser);
    // Answers the dialog's yes/no confirmations (replacing a file, saving
    // through a link); by
    // default a message box asks.
    using Question = std::function<bool(const QString &text)>;
    void setQuestion(Question question);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void showSaved(const QString &message);

    Ui::TForm_Report *ui;
    ReportText::Run m_run;
    bool m_hasRun = false;
    QString m_savedMessage;
    QString m_lastFileName;
    FileChooser m_chooser;
    Question m_question;
    bool m_placed = false; // the user has seen the window: keep its place
    QPoint m_lastPos;
};
