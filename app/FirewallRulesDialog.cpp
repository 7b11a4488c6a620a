#include "app/FirewallRulesDialog.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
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
    resize(900, 480);
}

void FirewallRulesDialog::copyToClipboard() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(m_text);
}
