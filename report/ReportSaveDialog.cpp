#include "report/ReportSaveDialog.h"

#include <QFileInfo>
#include <QMessageBox>

ReportSaveDialog::ReportSaveDialog(QWidget *parent) : QFileDialog(parent)
{
    setObjectName(QStringLiteral("SaveDialog1"));
    setWindowTitle(QStringLiteral("Save Report"));
    // The widget-based dialog on every platform: its questions are ours to ask.
    setOption(QFileDialog::DontUseNativeDialog);
    setOption(QFileDialog::DontConfirmOverwrite);
    setAcceptMode(QFileDialog::AcceptSave);
    setFileMode(QFileDialog::AnyFile);
    setNameFilters({richTextFilter(), pdfFilter()});
    setDefaultSuffix(QStringLiteral("rtf"));
    setSizeGripEnabled(true);
    connect(this, &QFileDialog::filterSelected, this, &ReportSaveDialog::followType);
}

QString ReportSaveDialog::richTextFilter()
{
    return QStringLiteral("Richtext (*.rtf)");
}

QString ReportSaveDialog::pdfFilter()
{
    return QStringLiteral("PDF (*.pdf)");
}

bool ReportSaveDialog::chosenIsPdf() const
{
    return selectedNameFilter() == pdfFilter() || m_chosenFile.endsWith(QStringLiteral(".pdf"), Qt::CaseInsensitive);
}

// Picking a type changes the extension the name gets, and the one it shows
// when it carries the other type's.
void ReportSaveDialog::followType(const QString &filter)
{
    const bool pdf = filter == pdfFilter();
    const QString from = pdf ? QStringLiteral(".rtf") : QStringLiteral(".pdf");
    const QString to = pdf ? QStringLiteral(".pdf") : QStringLiteral(".rtf");
    setDefaultSuffix(to.mid(1));
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    const QString name = QFileInfo(files.first()).fileName();
    if (name.endsWith(from, Qt::CaseInsensitive))
        selectFile(name.chopped(from.size()) + to);
}

void ReportSaveDialog::setQuestion(Question question)
{
    m_question = std::move(question);
}

QString ReportSaveDialog::overwriteQuestion(const QString &fileName)
{
    return QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName);
}

QString ReportSaveDialog::linkQuestion(const QString &fileName, const QString &linkTarget, bool targetExists)
{
    return targetExists ? QStringLiteral("%1 is a link to %2.\nDo you want to replace %2?").arg(fileName, linkTarget)
                        : QStringLiteral("%1 is a link to %2, which does not exist.\nDo you want to create %2?")
                              .arg(fileName, linkTarget);
}

QString ReportSaveDialog::questionFor(const QString &path)
{
    // Saving writes through a symbolic link to the file it names: say which.
    const QFileInfo target(path);
    if (target.isSymLink())
        return linkQuestion(target.fileName(), target.symLinkTarget(), target.exists());
    return target.exists() ? overwriteQuestion(target.fileName()) : QString();
}

bool ReportSaveDialog::ask(const QString &text)
{
    if (m_question)
        return m_question(text);
    // Plain text: a file name is never markup.
    QMessageBox box(QMessageBox::Question, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, this);
    box.setDefaultButton(QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
}

// "No" leaves the dialog open, so the user can pick another name.
void ReportSaveDialog::accept()
{
    // The type picked decides the extension: a type chosen in code sends no
    // signal.
    const bool pdf = selectedNameFilter() == pdfFilter();
    setDefaultSuffix(pdf ? QStringLiteral("pdf") : QStringLiteral("rtf"));
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    QString path = files.first();
    if (QFileInfo(path).isDir()) {
        QFileDialog::accept(); // the dialog opens the folder
        return;
    }
    // QFileDialog skips its default suffix when the bare typed name happens
    // to be a folder in the process's working directory; the name belongs to
    // the dialog's folder, so the suffix is decided here.
    if (!QFileInfo(path).fileName().contains(u'.'))
        path += u'.' + defaultSuffix();
    const QString question = questionFor(path);
    if (!question.isEmpty() && !ask(question))
        return;
    m_chosenFile = path;
    QDialog::accept();
}
