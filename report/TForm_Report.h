#pragma once

#include <QDialog>

class QTextEdit;

namespace Ui {
class TForm_Report;
}

// The report window: an editable rich text report and "Save as..." to RTF.
// Created hidden at start-up and reused by every report.
class TForm_Report : public QDialog
{
    Q_OBJECT
public:
    explicit TForm_Report(QWidget *parent = nullptr);
    ~TForm_Report() override;

    QTextEdit *Report() const;

private:
    Ui::TForm_Report *ui;
};
