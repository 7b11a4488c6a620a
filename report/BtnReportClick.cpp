// Stub: replaced by the real report builder.
#include "TForm_Main.h"
void TForm_Main::BtnReportClick() {}
