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
    setNameFilter(QStringLiteral("Richtext (*.rtf)"));
    setDefaultSuffix(QStringLiteral("rtf"));
    setSizeGripEnabled(true);
}

void ReportSaveDialog::setQuestion(Question question)
{
    m_question = std::move(question);
}

QString ReportSaveDialog::overwriteQuestion(const QString &fileName)
{
    return QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(fileName);
}

QString ReportSaveDialog::createQuestion(const QString &fileName)
{
    return QStringLiteral("%1 does not exist.\nDo you want to create it?").arg(fileName);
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
    return target.exists() ? overwriteQuestion(target.fileName()) : createQuestion(target.fileName());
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
    if (!ask(questionFor(path)))
        return;
    m_chosenFile = path;
    QDialog::accept();
}
