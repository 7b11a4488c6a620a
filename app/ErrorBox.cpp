#include "ErrorBox.h"

#include <QApplication>
#include <QMessageBox>
#include <stdexcept>

namespace ErrorBox {
namespace {
Handler &handler()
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
    QMessageBox::critical(QApplication::activeWindow(), QCoreApplication::applicationName(), text,
                          QMessageBox::Ok);
}

void showCurrentException()
{
    try {
        throw;
    } catch (const std::exception &e) {
        show(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        show(QStringLiteral("Unknown error"));
    }
}

} // namespace ErrorBox
