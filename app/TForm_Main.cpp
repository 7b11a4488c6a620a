#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include "MessagePump.h"
#include "TTimer.h"
#include "net/THttpCli.h"
#include "net/TIdIPAddrMon.h"
#include "net/TIdSNTP.h"
#include "net/TPing.h"
#include "net/TWSocket.h"

TForm_Main::TForm_Main(QWidget *parent) : QMainWindow(parent), ui(new Ui::TForm_Main)
{
    ui->setupUi(this);
}

TForm_Main::~TForm_Main()
{
    delete ui;
}
