#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

// The framework's standard error box: a critical message box with the
// error's own text and an OK button. Every handler that can raise catches at
// its own boundary and hands the error here; the program goes on.
namespace ErrorBox {

void show(const QString &text);
// Shows the text of the exception currently being handled.
void showCurrentException();

// Tests answer the box instead of a person: the handler replaces the box.
using Handler = std::function<void(const QString &text)>;
void setHandler(Handler handler);

// A warning the user must see but need not answer at once (settings the
// program does not know or cannot start with): a warning box that does not
// block, owned by `parent`. Tests answer it through their own handler.
void showWarning(const QString &text, QWidget *parent);
void setWarningHandler(Handler handler);

} // namespace ErrorBox
