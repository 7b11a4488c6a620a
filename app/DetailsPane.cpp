#include "app/DetailsPane.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

#include "common/ReasonAdvice.h"

DetailsPane::DetailsPane(QWidget *parent) : QWidget(parent), m_view(new QTextEdit(this)), m_copy(new QPushButton(this))
{
    m_view->setObjectName(QStringLiteral("DetailsText"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QTextEdit::WidgetWidth);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Reached by a click, not by Tab: the keyboard goes from the list to "Copy".
    m_view->setFocusPolicy(Qt::ClickFocus);

    auto *caption = new QLabel(QStringLiteral("Selected line"), this);
    m_copy->setObjectName(QStringLiteral("CopyDetails"));
    m_copy->setText(QStringLiteral("Copy"));
    m_copy->setEnabled(false);
    connect(m_copy, &QPushButton::clicked, this, &DetailsPane::copyToClipboard);

    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 2, 2);
    bar->addWidget(caption);
    bar->addStretch();
    bar->addWidget(m_copy);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(m_view);
}

QString DetailsPane::textOf(const QString &text, const LineOutcome &why)
{
    QStringList paragraphs{text};
    const QString advice = ReasonAdvice::text(why);
    if (!advice.isEmpty())
        paragraphs << advice;
    const QString reason = why.description();
    if (!reason.isEmpty())
        paragraphs << reason;
    return paragraphs.join(u'\n');
}

void DetailsPane::showLine(const QString &text, const LineOutcome &why)
{
    m_text = textOf(text, why);
    m_view->setPlainText(m_text);
    // The line itself in bold, so the advice under it reads as its own.
    QTextCursor first(m_view->document()->firstBlock());
    first.select(QTextCursor::BlockUnderCursor);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    first.mergeCharFormat(bold);
    m_copy->setEnabled(true);
}

void DetailsPane::clearLine()
{
    m_text.clear();
    m_view->clear();
    m_copy->setEnabled(false);
}

void DetailsPane::copyToClipboard() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_text);
}
