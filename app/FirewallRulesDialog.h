#pragma once

#include <QDialog>
#include <QList>

#include "common/FirewallRules.h"

class QPlainTextEdit;
class QPushButton;

// "Program → Firewall rules…": the rules the portal needs with this run's
// state of each, as the page a technician hands to the customer's firewall
// admin, and a button that copies it as text.
class FirewallRulesDialog : public QDialog
{
    Q_OBJECT

public:
    FirewallRulesDialog(const QList<FirewallRule> &rules, QWidget *parent = nullptr);

    // The page as shown and as copied.
    QString text() const { return m_text; }

    // Puts the page on the clipboard.
    void copyToClipboard() const;

private:
    QString m_text;
};
