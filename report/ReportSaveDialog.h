#pragma once

#include <QFileDialog>
#include <functional>

// The report's save dialog: the types "Richtext" and "PDF", the type's
// extension added to a name typed without one, and a confirmation before a
// file is replaced (or written through a link); a new file is created
// without a question. The dialog asks its questions itself (not the file
// dialog's own overwrite box), so they go through one answerable hook.
class ReportSaveDialog : public QFileDialog
{
    Q_OBJECT
public:
    using Question = std::function<bool(const QString &text)>;

    explicit ReportSaveDialog(QWidget *parent = nullptr);

    // Replaces the message box that asks the confirmations.
    void setQuestion(Question question);

    // The file the user settled on, its type's extension added; empty until
    // accepted.
    QString chosenFile() const { return m_chosenFile; }
    // Whether it is to be a PDF: the type "PDF" was picked, or the name ends
    // in ".pdf". Any other name is written as RTF.
    bool chosenIsPdf() const;

    static QString richTextFilter(); // "Richtext (*.rtf)"
    static QString pdfFilter();      // "PDF (*.pdf)"

    static QString overwriteQuestion(const QString &fileName);
    static QString linkQuestion(const QString &fileName, const QString &linkTarget, bool targetExists);
    // The question asked before saving to `path`; empty for a new file.
    static QString questionFor(const QString &path);

public slots:
    void accept() override;

private:
    void followType(const QString &filter);
    bool ask(const QString &text);

    Question m_question;
    QString m_chosenFile;
};
