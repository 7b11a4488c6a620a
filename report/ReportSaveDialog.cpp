#include "ReportSaveDialog.h"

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

bool ReportSaveDialog::ask(const QString &text)
{
    if (m_question)
        return m_question(text);
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
           == QMessageBox::Yes;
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
    const QFileInfo target(path);
    if (!ask(target.exists() ? overwriteQuestion(target.fileName()) : createQuestion(target.fileName())))
        return;
    m_chosenFile = path;
    QDialog::accept();
}
