#include "ui/ErrorBox.h"

#include <QApplication>
#include <QMessageBox>

#include "common/ErrorText.h"

namespace ErrorBox {
namespace {
Handler &handler()
{
    static Handler h;
    return h;
}
Handler &warningHandler()
{
    static Handler h;
    return h;
}
} // namespace

void setHandler(Handler h)
{
    handler() = std::move(h);
}

void show(const QString &text)
{
    if (handler()) {
        handler()(text);
        return;
    }
    // Plain text: an error may quote settings or a peer's words, which must
    // never be rendered as markup.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

void showWarning(const QString &text, QWidget *parent)
{
    if (warningHandler()) {
        warningHandler()(text);
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(), text, QMessageBox::Ok,
                                parent);
    box->setObjectName(QStringLiteral("SettingsWarningBox"));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not exec(): start-up goes on and the window opens behind the box.
    box->open();
}

void setWarningHandler(Handler h)
{
    warningHandler() = std::move(h);
}

void showCurrentException()
{
    show(ErrorText::ofCurrentException());
}

} // namespace ErrorBox
