#pragma once

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <functional>

class ReportSaveDialog;
class QTextEdit;

namespace Ui {
class TForm_Report;
}

// The report window: an editable rich text report and "Save as..." to RTF.
// Created hidden at start-up and reused by every report.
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

    // "Save as...": asks for a file and writes the report there as RTF.
    void BtnSaveClick();

    // Writes the report to `path` as RTF, atomically: on failure the error box
    // shows the system's text, no partial file is left and an existing file
    // keeps its content. The window and its text stay as they are.
    bool saveReport(const QString &path);

    // The name chosen last, offered again by the next save dialog.
    QString lastFileName() const { return m_lastFileName; }

    // Seams for tests, standing in for the person at the keyboard.
    // The chooser works the save dialog as configured and leaves it accepted or
    // rejected; by default the dialog runs modally.
    using FileChooser = std::function<void(ReportSaveDialog &dialog)>;
    void setFileChooser(FileChooser chooser);
    // Answers the dialog's yes/no confirmations (overwrite, create); by
    // default a message box asks.
    using Question = std::function<bool(const QString &text)>;
    void setQuestion(Question question);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    Ui::TForm_Report *ui;
    QString m_lastFileName;
    FileChooser m_chooser;
    Question m_question;
    bool m_placed = false; // the user has seen the window: keep its place
    QPoint m_lastPos;
};
