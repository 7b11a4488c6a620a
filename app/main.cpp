#include <QApplication>

#include "app/TForm_Main.h"
#include "app/UserSettings.h"
#include "report/TForm_Report.h"

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UserSettings::nameApplication();
    TForm_Main formMain;
    TForm_Report formReport(&formMain);
    formMain.setReportWindow(&formReport);
    formMain.show();
    return app.exec();
}
