#pragma once

#include <QString>
#include <QWidget>

#include "common/LineOutcome.h"

class QPushButton;
class QTextEdit;

// Under the result list: the selected line's text, its advice and its
// reason in full, wrapped to the pane's width (the status bar has room for
// one line only), and a button that copies them as the pane shows them.
class DetailsPane : public QWidget
{
    Q_OBJECT

public:
    explicit DetailsPane(QWidget *parent = nullptr);

    // Shows a line of the result list and why it says so; a line without a
    // reason shows its text alone.
    void showLine(const QString &text, const LineOutcome &why);
    void clearLine();

    // What the pane shows and "Copy" copies: the line's text, then the
    // advice (ReasonAdvice::text), then the reason and its facts
    // (LineOutcome::description), one paragraph each.
    static QString textOf(const QString &text, const LineOutcome &why);
    QString text() const { return m_text; }

    // Puts the pane's text on the clipboard.
    void copyToClipboard() const;

private:
    QString m_text;
    QTextEdit *m_view;
    QPushButton *m_copy;
};
