#include <QApplication>

#include "app/PlatformOptions.h"
#include "app/TForm_Main.h"
#include "app/UserSettings.h"
#include "report/TForm_Report.h"

int main(int argc, char *argv[])
{
    PlatformOptions::chooseFontEngine(argc, argv);
    QApplication app(argc, argv);
    UserSettings::nameApplication();
    TForm_Main formMain;
    TForm_Report formReport(&formMain);
    formMain.setReportWindow(&formReport);
    formMain.show();
    return app.exec();
}
