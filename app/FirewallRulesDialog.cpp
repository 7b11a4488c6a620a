#include "app/FirewallRulesDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

FirewallRulesDialog::FirewallRulesDialog(const QList<FirewallRule> &rules, QWidget *parent)
    : QDialog(parent), m_text(FirewallRules::text(rules))
{
    setObjectName(QStringLiteral("FirewallRulesDialog"));
    setWindowTitle(QStringLiteral("Firewall rules"));

    auto *intro = new QLabel(QStringLiteral("What the customer's firewall must allow for the portal, and what "
                                            "this run saw of each:"),
                             this);
    intro->setWordWrap(true);

    // A fixed-pitch font keeps the table's columns as they are copied.
    auto *table = new QPlainTextEdit(this);
    table->setObjectName(QStringLiteral("RulesText"));
    table->setReadOnly(true);
    table->setLineWrapMode(QPlainTextEdit::NoWrap);
    table->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    table->setPlainText(m_text);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *copy = buttons->addButton(QStringLiteral("Copy as text"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("CopyRules"));
    connect(copy, &QPushButton::clicked, this, &FirewallRulesDialog::copyToClipboard);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(table);
    layout->addWidget(buttons);
    // Wide enough for the table's longest line where the screen allows it,
    // so that "Needed for" is read without scrolling sideways.
    const QFontMetrics metrics(table->font());
    int widest = 0;
    for (const QString &line : m_text.split(u'\n'))
        widest = qMax(widest, metrics.horizontalAdvance(line));
    const QMargins margins = layout->contentsMargins();
    int width = widest + 2 * table->frameWidth() + 2 * int(table->document()->documentMargin())
                + table->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right() + 8;
    if (const QScreen *screen = this->screen())
        width = qMin(width, screen->availableGeometry().width());
    resize(qMax(900, width), 480);
}

void FirewallRulesDialog::copyToClipboard() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_text);
}
