#include "TForm_Main.h"
#include "ui_TForm_Main.h"

#include <QApplication>
#include <array>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QScreen>
#include <QTreeWidgetItem>

#include "ErrorBox.h"
#include "Settings.h"
#include "TForm_Report.h"
#include "TTimer.h"
#include "net/THttpCli.h"
#include "net/TIdIPAddrMon.h"
#include "net/TIdSNTP.h"
#include "net/TPing.h"
#include "net/TWSocket.h"

// The pictures live in the window library; a static library must register them.
static void initResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace {

constexpr int kClientWidth = 749;
constexpr int kClientHeight = 605;
// Rows are as high as the image list's icons, with or without an icon, as in
// a list view that has an image list.
constexpr QSize kRowSize(32, 32);

// Runs a click handler; an error that escapes it goes to the error box, never
// through Qt's signal dispatch.
template <typename F>
auto guarded(F handler)
{
    return [handler]() {
        try {
            handler();
        } catch (...) {
            ErrorBox::showCurrentException();
        }
    };
}

} // namespace

QIcon TForm_Main::statusIcon(int status)
{
    // ImageList1: the four icons are decoded once and shared by every row.
    static const std::array<QIcon, 4> imageList = [] {
        std::array<QIcon, 4> icons;
        for (int i = 0; i < 4; ++i)
            icons[i] = QIcon(QPixmap(QStringLiteral(":/icons/status%1.png").arg(i)));
        return icons;
    }();
    if (status < StatusFailed || status > StatusNotice)
        return {};
    return imageList[status];
}

TForm_Main::TForm_Main(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::TForm_Main),
      WSocket(std::make_unique<TWSocket>()),
      Timerout(std::make_unique<TTimer>()),
      TimerPing(std::make_unique<TTimer>()),
      PingCheck(std::make_unique<TPing>()),
      HttpCli1(std::make_unique<THttpCli>()),
      IdSNTP1(std::make_unique<TIdSNTP>()),
      IdIPAddrMon1(std::make_unique<TIdIPAddrMon>())
{
    initResources();
    ui->setupUi(this);
    setupControls();
    setupComponents();
    FormCreate();
}

TForm_Main::~TForm_Main()
{
    if (m_busyCursor)
        QApplication::restoreOverrideCursor();
    delete ui;
}

void TForm_Main::setupControls()
{
    // The top panel is white; the rest keeps the button-face colour.
    QPalette white = ui->Pnl_top->palette();
    white.setColor(QPalette::Window, Qt::white);
    ui->Pnl_top->setPalette(white);
    ui->Pnl_top->installEventFilter(this);

    ui->BtnCheckup->setIcon(QIcon(QStringLiteral(":/icons/checkup.png")));
    ui->BtnCancelCheck->setIcon(QIcon(QStringLiteral(":/icons/cancel.png")));
    ui->BtnReport->setIcon(QIcon(QStringLiteral(":/icons/report.png")));

    ui->LV->setColumnCount(2);
    ui->LV->setColumnWidth(0, 50);
    ui->LV->setColumnWidth(1, 800);
    ui->LV->header()->setSectionsClickable(false);
    ui->LV->header()->setStretchLastSection(false);
    ui->LV->setSelectionMode(QAbstractItemView::SingleSelection);

    ui->LV_Results->setColumnCount(1);
    ui->LV_Results->setColumnWidth(0, 200);
    ui->LV_Results->header()->setSectionsClickable(false);
    ui->LV_Results->setSelectionMode(QAbstractItemView::SingleSelection);
    // Exactly three rows for the life of the window; only captions and icons change.
    const QString captions[] = {QStringLiteral("OpenVPN"), QStringLiteral("IPSec"), Defaults::kPortalName};
    for (const QString &caption : captions) {
        auto *item = new QTreeWidgetItem(ui->LV_Results);
        item->setText(0, caption);
        item->setData(0, Qt::UserRole, int(StatusNone));
        item->setSizeHint(0, kRowSize);
    }

    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/logo.jpg")));
    ui->Image1->setAttribute(Qt::WA_TranslucentBackground);

    connect(ui->BtnCheckup, &QPushButton::clicked, this, guarded([this] { BtnCheckupClick(); }));
    connect(ui->BtnCancelCheck, &QPushButton::clicked, this, guarded([this] { BtnCancelCheckClick(); }));
    connect(ui->BtnReport, &QPushButton::clicked, this, guarded([this] { BtnReportClick(); }));
    connect(ui->close1, &QAction::triggered, this, guarded([this] { close1Click(); }));
    // The action is checkable: Qt inverts its checked state on every click.

    resize(kClientWidth, kClientHeight + ui->MainMenu1->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TForm_Main::setupComponents()
{
    WSocket->LineLimit = 400;
    WSocket->LocalAddr = QStringLiteral("0.0.0.0");
    WSocket->LocalPort = QStringLiteral("0");
    WSocket->TcpNoDelay = true;
    WSocket->OnDataAvailable = [this](TWSocket *s, quint16 e) { WSocketDataAvailable(s, e); };
    WSocket->OnSessionConnected = [this](TWSocket *s, quint16 e) { WSocketSessionConnected(s, e); };
    WSocket->OnSessionClosed = [this](TWSocket *s, quint16 e) { WSocketSessionClosed(s, e); };

    Timerout->setInterval(4000);
    Timerout->OnTimer = [this] { TimeroutTimer(); };

    TimerPing->setInterval(100);
    TimerPing->OnTimer = [this] { TimerPingTimer(); };

    PingCheck->Size = 56;
    PingCheck->Timeout = 2000;
    PingCheck->TTL = 64;
    PingCheck->Flags = 0;
    PingCheck->OnDnsLookupDone = [this](TPing *s, quint16 e) { PingCheckDnsLookupDone(s, e); };
    PingCheck->OnEchoRequest = [this](TPing *s, TPing *i) { PingCheckEchoRequest(s, i); };
    PingCheck->OnEchoReply = [this](TPing *s, TPing *i, int st) { PingCheckEchoReply(s, i, st); };

    HttpCli1->Agent = QStringLiteral("Mozilla/4.0 (compatible; ICS)");
    HttpCli1->RequestVer = QStringLiteral("1.0");
    HttpCli1->Timeout = 30;
    HttpCli1->LocalAddr = QStringLiteral("0.0.0.0");

    IdSNTP1->Host = QStringLiteral("pool.ntp.org");
    IdSNTP1->Port = 123;
    IdSNTP1->ReceiveTimeout = 1000;

    IdIPAddrMon1->Interval = 500;
}

QString &TForm_Main::iniPathOverride()
{
    static QString path;
    return path;
}

void TForm_Main::setIniPathOverride(const QString &path)
{
    iniPathOverride() = path;
}

QString TForm_Main::iniPathFor(const QString &executablePath)
{
    // Everything from the last "." after the last separator becomes ".INI".
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    if (dot > separator)
        return executablePath.left(dot) + QStringLiteral(".INI");
    return executablePath + QStringLiteral(".INI");
}

QString TForm_Main::titleFor(const QString &executablePath)
{
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name = name.left(dot);
    return name + u' ' + Defaults::kVersion;
}

void TForm_Main::FormCreate()
{
    const QString executable = QCoreApplication::applicationFilePath();
    const ServerSettings settings =
        ServerSettings::read(iniPathOverride().isEmpty() ? iniPathFor(executable) : iniPathOverride());
    CheckServerIp = settings.CheckServerIp;
    CheckServerName = settings.CheckServerName;
    VpnServerIp = settings.VpnServerIp;
    VpnServerName = settings.VpnServerName;
    PortalName = settings.PortalName;

    setWindowTitle(titleFor(executable));

    // A broken logo.png shows the error box; the rest of start-up still runs.
    const QString logoPath = QFileInfo(executable).absolutePath() + QStringLiteral("/logo.png");
    if (QFileInfo::exists(logoPath)) {
        QImageReader reader(logoPath, "png");
        reader.setDecideFormatFromContent(false);
        const QImage logo = reader.read();
        if (logo.isNull())
            ErrorBox::show(QStringLiteral("Cannot load the picture %1: %2").arg(logoPath, reader.errorString()));
        else
            ui->Image1->setPixmap(QPixmap::fromImage(logo));
    }
    placeLogo();

    ui->Edt_NTPHost->setText(IdSNTP1->Host);

    for (int row = 0; row < 3; ++row)
        SetSummaryRow(row, StatusNone, QString());
}

void TForm_Main::placeLogo()
{
    // Image1 is aligned to the right end of the top panel, sized to its picture.
    const QSize size = ui->Image1->pixmap().size();
    const int border = 4;
    const int height = ui->Pnl_top->height() - 2 * border;
    ui->Image1->setGeometry(ui->Pnl_top->width() - border - size.width(), border, size.width(), height);
}

bool TForm_Main::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == ui->Pnl_top && event->type() == QEvent::Resize)
        placeLogo();
    return QMainWindow::eventFilter(watched, event);
}

void TForm_Main::AddResult(int status, const QString &text)
{
    auto *item = new QTreeWidgetItem;
    item->setIcon(0, statusIcon(status));
    item->setData(0, Qt::UserRole, status);
    item->setSizeHint(0, kRowSize);
    item->setText(1, text);
    ui->LV->addTopLevelItem(item);
    emit resultAdded(status, text);
}

void TForm_Main::SetSummaryRow(int row, int image, const QString &caption)
{
    QTreeWidgetItem *item = ui->LV_Results->topLevelItem(row);
    item->setText(0, caption);
    SetSummaryImage(row, image);
}

void TForm_Main::SetSummaryImage(int row, int image)
{
    QTreeWidgetItem *item = ui->LV_Results->topLevelItem(row);
    item->setIcon(0, statusIcon(image));
    item->setData(0, Qt::UserRole, image);
}

void TForm_Main::EndRun()
{
    ui->BtnCheckup->setEnabled(true);
    ui->BtnCancelCheck->setEnabled(false);
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    emit runEnded();
}

void TForm_Main::BtnCheckupClick()
{
    ui->BtnCheckup->setEnabled(false);
    ui->BtnCancelCheck->setEnabled(true);
    if (!m_busyCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_busyCursor = true;
    }
    TimedOut = false;
    CancelRequested = false;
    ui->LV->clear();
    TimerPing->setEnabled(true);
}

void TForm_Main::TimerPingTimer()
{
    TimerPing->setEnabled(false);
    // Qt must not see an exception leave a timer event: the sequence has run
    // EndRun on its way out, then the error box shows the error's text.
    try {
        if (ui->allports->isChecked())
            RunFullPortCheckup();
        else
            RunStandardCheckup();
    } catch (...) {
        ErrorBox::showCurrentException();
    }
}

void TForm_Main::BtnCancelCheckClick()
{
    CancelRequested = true;
    HttpCli1->Abort();
    IdSNTP1->Disconnect();
}

void TForm_Main::allportsClick()
{
    ui->allports->setChecked(!ui->allports->isChecked());
}

void TForm_Main::close1Click()
{
    close();
}
