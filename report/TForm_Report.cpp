// Stub: replaced by the real report window.
#include "TForm_Report.h"
#include <QTextEdit>
namespace Ui { class TForm_Report {}; }
static QTextEdit *g_report = nullptr;
TForm_Report::TForm_Report(QWidget *parent) : QDialog(parent), ui(nullptr) { g_report = new QTextEdit(this); }
TForm_Report::~TForm_Report() = default;
QTextEdit *TForm_Report::Report() const { return g_report; }
