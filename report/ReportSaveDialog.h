#pragma once

#include <QFileDialog>
#include <functional>

// The report's save dialog: one "Richtext" type, ".rtf" added to a name typed
// without an extension, and a confirmation both for replacing a file and for
// creating a new one. The dialog asks its questions itself (not the file
// dialog's own overwrite box), so both go through one answerable hook.
class ReportSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    using Question = std::function<bool(const QString &text)>;

    explicit ReportSaveDialog(QWidget *parent = nullptr);

    // Replaces the message box that asks the confirmations.
    void setQuestion(Question question);

    // The file the user settled on, ".rtf" added; empty until accepted.
    QString chosenFile() const { return m_chosenFile; }

    static QString overwriteQuestion(const QString &fileName);
    static QString createQuestion(const QString &fileName);
    static QString linkQuestion(const QString &fileName, const QString &linkTarget, bool targetExists);
    // The question asked before saving to `path`.
    static QString questionFor(const QString &path);

public slots:
    void accept() override;

private:
    bool ask(const QString &text);

    Question m_question;
    QString m_chosenFile;
};
