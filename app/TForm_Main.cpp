#include "app/TForm_Main.h"
#include "ui_TForm_Main.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImageReader>
#include <QInputDialog>
#include <QLocale>
#include <QMessageBox>
#include <QScreen>
#include <QSignalBlocker>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeWidgetItem>
#include <algorithm>
#include <utility>

#include "app/DetailsPane.h"
#include "app/FirewallRulesDialog.h"
#include "app/UserSettings.h"
#include "checkup/CheckupEngine.h"
#include "common/ProbeWaits.h"
#include "common/ReasonAdvice.h"
#include "common/ServerSettings.h"
#include "components/TTimer.h"
#include "report/TForm_Report.h"
#include "sysproxy/ProxyDiscovery.h"
#include "sysproxy/SystemProxy.h"
#include "ui/ErrorBox.h"
#include "ui/ImageList.h"

namespace {

constexpr int kClientWidth = 749;
constexpr int kClientHeight = 605;
// Rows are as high as the image list's icons, with or without an icon, as in
// a list view that has an image list.
constexpr QSize kRowSize(32, 32);
// Where a row of LV keeps its LineOutcome.
constexpr int kOutcomeRole = Qt::UserRole + 1;
// The details pane's height at the window's default size: the line, an
// advice of three wrapped lines and a reason of four, with the Copy button.
constexpr int kDetailsPaneHeight = 200;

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

TForm_Main::TForm_Main(QWidget *parent)
    : QMainWindow(parent),
      ui(new Ui::TForm_Main),
      m_iniPath(ServerSettings::locateIni(iniPath(), &m_settingsWarnings)),
      m_engine(std::make_unique<CheckupEngine>(ServerSettings::read(m_iniPath, &m_settingsError, &m_settingsWarnings),
                                               static_cast<CheckupInputs &>(*this),
                                               static_cast<CheckupOutputs &>(*this))),
      TimerPing(std::make_unique<TTimer>())
{
    ImageList::initResources();
    ui->setupUi(this);
    setupControls();
    TimerPing->setInterval(ProbeWaits::kStartDelayMs);
    TimerPing->OnTimer = [this] { TimerPingTimer(); };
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
    // The selected row in full in the details pane and in one line in the
    // status bar; a summary row shows its verdict line. A row of the list and
    // a summary row are never selected together: the one picked last is the
    // one shown.
    const std::pair<QTreeWidget *, QTreeWidget *> lists[] = {{ui->LV, ui->LV_Results}, {ui->LV_Results, ui->LV}};
    for (const auto &[picked, other] : lists) {
        connect(picked, &QTreeWidget::currentItemChanged, this, [this, other](QTreeWidgetItem *current) {
            if (current) {
                const QSignalBlocker quiet(other);
                other->setCurrentItem(nullptr);
                other->clearSelection();
            }
            showSelectedLine();
        });
    }
    // Hovering a menu sends the window an empty status tip, which clears the
    // message: the selected row's advice, or the last run's hint, comes back
    // at once.
    connect(ui->StatusBar1, &QStatusBar::messageChanged, this, [this](const QString &message) {
        if (!message.isEmpty())
            return;
        const LineOutcome why = outcomeOf(selectedLine());
        if (!why.isEmpty())
            ui->StatusBar1->showMessage(statusTextOf(why));
        else if (!m_runHint.isEmpty())
            ui->StatusBar1->showMessage(m_runHint);
    });
    // The list above the pane takes what the window grows by; the pane
    // starts high enough for a line, its advice and its reason, wrapped.
    ui->ResultSplitter->setStretchFactor(0, 1);
    ui->ResultSplitter->setStretchFactor(1, 0);
    ui->ResultSplitter->setSizes({kClientHeight - kDetailsPaneHeight, kDetailsPaneHeight});

    ui->LV_Results->setColumnCount(1);
    ui->LV_Results->setColumnWidth(0, 200);
    ui->LV_Results->header()->setSectionsClickable(false);
    ui->LV_Results->setSelectionMode(QAbstractItemView::SingleSelection);
    // Exactly three rows for the life of the window; only captions and icons change.
    const QString captions[] = {QStringLiteral("OpenVPN"), QStringLiteral("IPSec"), Defaults::kPortalName};
    for (const QString &caption : captions) {
        auto *item = new QTreeWidgetItem(ui->LV_Results);
        item->setText(0, caption);
        item->setData(0, Qt::UserRole, int(ResultStatus::None));
        item->setSizeHint(0, kRowSize);
    }

    // The password shows as "*" for every character, whatever the style's
    // own mask character is.
    ui->EdtPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));

    ui->Image1->setPixmap(QPixmap(QStringLiteral(":/logo.jpg")));
    ui->Image1->setAttribute(Qt::WA_TranslucentBackground);

    connect(ui->BtnCheckup, &QPushButton::clicked, this, guarded([this] { BtnCheckupClick(); }));
    connect(ui->BtnCancelCheck, &QPushButton::clicked, this, guarded([this] { BtnCancelCheckClick(); }));
    connect(ui->BtnReport, &QPushButton::clicked, this, guarded([this] { BtnReportClick(); }));
    connect(ui->close1, &QAction::triggered, this, guarded([this] { close1Click(); }));
    connect(ui->firewallrules, &QAction::triggered, this, guarded([this] { firewallrulesClick(); }));
    connect(ui->ovpnprofile, &QAction::triggered, this, guarded([this] { ovpnprofileClick(); }));
    // Back to the unsigned probes of the VPN server.
    connect(ui->noovpnprofile, &QAction::triggered, this, [this] { setOvpnProfile(QString()); });
    connect(ui->usesystemproxy, &QAction::triggered, this, guarded([this] { usesystemproxyClick(); }));
    connect(ui->usepacfile, &QAction::triggered, this, guarded([this] { usepacfileClick(); }));
    // The action is checkable: Qt inverts its checked state on every click.
    // "Fast checkup" is the user's: as they left it, stored at each change.
    ui->fastcheckup->setChecked(UserSettings::fastCheckup());
    connect(ui->fastcheckup, &QAction::toggled, this, [](bool on) { UserSettings::setFastCheckup(on); });

    // Tab goes from the list to the pane's "Copy", then on to the proxy.
    QWidget *copy = ui->Pnl_Details->findChild<QWidget *>(QStringLiteral("CopyDetails"));
    setTabOrder(ui->LV, copy);
    setTabOrder(copy, ui->RBtnNoProxy);

    resize(kClientWidth, kClientHeight + ui->MainMenu1->sizeHint().height());
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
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

QString TForm_Main::iniPath()
{
    if (!iniPathOverride().isEmpty())
        return iniPathOverride();
    return ServerSettings::iniPathFor(QCoreApplication::applicationFilePath());
}

void TForm_Main::FormCreate()
{
    const QString executable = QCoreApplication::applicationFilePath();
    setWindowTitle(ServerSettings::titleFor(executable));
    // Which settings the checkup will use, read once here and never written.
    // A file that cannot be read leaves nothing to check: no start.
    if (!m_settingsError.isEmpty()) {
        ErrorBox::show(m_settingsError);
        ui->BtnCheckup->setEnabled(false);
        ui->StatusBar1->showMessage(m_settingsError);
    } else {
        // A missing file or server is never made up by the example servers:
        // no start until the settings name one.
        QString missing = settingsMissing();
        if (!missing.isEmpty())
            missing[0] = missing[0].toUpper();
        QString message = !missing.isEmpty()
                              ? missing
                              : QStringLiteral("Settings read from %1").arg(QDir::toNativeSeparators(m_iniPath));
        if (!m_settingsWarnings.isEmpty())
            message += QStringLiteral(". Warning: ") + m_settingsWarnings.join(QStringLiteral("; "));
        ui->StatusBar1->showMessage(message);
        ui->StatusBar1->setToolTip(m_settingsWarnings.join(u'\n'));
        ui->BtnCheckup->setEnabled(missing.isEmpty());
        // The status bar cuts long text off: what needs the user's eye also
        // shows in a box.
        QStringList loud = m_settingsWarnings;
        if (!missing.isEmpty())
            loud.append(missing);
        if (!loud.isEmpty())
            ErrorBox::showWarning(loud.join(u'\n'), this);
        // The two checkups probe different servers: which one is chosen
        // decides whether the settings let it start.
        for (QAction *choice : {ui->allports, ui->probegateway}) {
            connect(choice, &QAction::toggled, this, [this] {
                if (m_running || ui->BtnCancelCheck->isEnabled() || proxyLookUpRunning())
                    return;
                const QString why = settingsMissing();
                ui->BtnCheckup->setEnabled(why.isEmpty());
                if (!why.isEmpty())
                    ui->StatusBar1->showMessage(why);
            });
        }
    }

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

    const QString iniNtpHost = m_engine->settings().NtpHost;
    ui->Edt_NTPHost->setText(iniNtpHost.isEmpty() ? m_engine->defaultNtpHost() : iniNtpHost);
    setOvpnProfile(m_engine->settings().OvpnProfile);

    for (int row = 0; row < 3; ++row)
        SetSummaryRow(row, ResultStatus::None, QString());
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

// Closing during a run does not stop it: the run goes to its end in the still
// open window (a proxy probe from then on fails at once), and the window
// closes, ending the program, once control is back in the event loop.
void TForm_Main::closeEvent(QCloseEvent *event)
{
    if (m_running) {
        event->ignore();
        m_closeAfterRun = true;
        m_engine->AbortProxyProbes();
        return;
    }
    QMainWindow::closeEvent(event);
}

LineOutcome TForm_Main::outcomeOf(const QTreeWidgetItem *item)
{
    return item ? item->data(0, kOutcomeRole).value<LineOutcome>() : LineOutcome{};
}

QString TForm_Main::tooltipOf(const LineOutcome &why)
{
    if (why.isEmpty())
        return {};
    const QString sentence = ReasonAdvice::sentence(why);
    const QString next = ReasonAdvice::nextStep(why);
    QStringList lines;
    if (!sentence.isEmpty())
        lines << sentence;
    if (!next.isEmpty())
        lines << next;
    lines << why.description();
    return lines.join(u'\n');
}

QString TForm_Main::statusTextOf(const LineOutcome &why)
{
    if (why.isEmpty())
        return {};
    const QString advice = ReasonAdvice::text(why);
    return advice.isEmpty() ? why.summary() : advice + QStringLiteral(" | ") + why.summary();
}

QString TForm_Main::fastCheckupHint(const QList<LineOutcome> &run)
{
    // The reasons of a probe that waited its whole time-out for nothing. A
    // fast run waits for them together; one such line alone costs a fast
    // run just as much.
    const auto silent = [](const LineOutcome &why) {
        for (const Reason code :
             {Reason::Timeout, Reason::NoAnswer, Reason::NoReply, Reason::ResolverTimeout, Reason::ProxyTimeout}) {
            if (why.is(code))
                return true;
        }
        return false;
    };
    int lines = 0;
    double waitedMs = 0;
    for (const LineOutcome &why : run) {
        if (!silent(why))
            continue;
        ++lines;
        waitedMs += std::max(0.0, why.elapsedMs);
    }
    if (lines < 2)
        return {};
    return QStringLiteral("%1 lines waited out their time-outs one after the other (%2 s in all): "
                          "Settings → \"Fast checkup (all probes at once)\" waits for them together.")
        .arg(lines)
        .arg(QLocale::c().toString(waitedMs / 1000, 'f', 1));
}

QTreeWidgetItem *TForm_Main::verdictLineOf(int summaryRow) const
{
    const QTreeWidgetItem *row = ui->LV_Results->topLevelItem(summaryRow);
    if (!row || row->text(0).isEmpty())
        return nullptr;
    // The verdict lines name their summary row's caption.
    for (int i = ui->LV->topLevelItemCount() - 1; i >= 0; --i) {
        QTreeWidgetItem *line = ui->LV->topLevelItem(i);
        if (outcomeOf(line).kind == QLatin1String("verdict") && ReportText::verdictName(line->text(1)) == row->text(0))
            return line;
    }
    return nullptr;
}

QTreeWidgetItem *TForm_Main::selectedLine() const
{
    if (QTreeWidgetItem *line = ui->LV->currentItem())
        return line;
    if (QTreeWidgetItem *summary = ui->LV_Results->currentItem())
        return verdictLineOf(ui->LV_Results->indexOfTopLevelItem(summary));
    return nullptr;
}

void TForm_Main::showSelectedLine()
{
    const QTreeWidgetItem *line = selectedLine();
    const LineOutcome why = outcomeOf(line);
    if (line)
        ui->Pnl_Details->showLine(line->text(1), why);
    else
        ui->Pnl_Details->clearLine();
    // Nothing selected with a reason: the standing message (the last run's
    // hint, if any) comes back through messageChanged.
    if (why.isEmpty())
        ui->StatusBar1->clearMessage();
    else
        ui->StatusBar1->showMessage(statusTextOf(why));
}

QList<ResultRow> TForm_Main::rowsOf(const QTreeWidget *list, int textColumn)
{
    QList<ResultRow> rows;
    rows.reserve(list->topLevelItemCount());
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        rows.append({ResultStatus(item->data(0, Qt::UserRole).toInt()), item->text(textColumn)});
    }
    return rows;
}

RunRequest TForm_Main::request() const
{
    RunRequest asked;
    asked.fast = ui->fastcheckup->isChecked();
    asked.probeGateway = ui->probegateway->isChecked();
    asked.ovpnProfilePath = m_ovpnProfile;
    // Off at start and never stored, as the gateway probes: the mode sends
    // more than the checkup and is turned on for the run that needs it.
    asked.checkSizes = ui->checksizes->isChecked();
    asked.proxy.use = ui->Rbtnuseproxy->isChecked();
    asked.proxy.name = ui->Edt_Proxyname->text();
    asked.proxy.port = ui->EdtProxyport->text();
    // Nothing for a proxy the network named, unless the user allowed it.
    if (sendsProxyCredentials()) {
        asked.proxy.user = ui->Edtusername->text();
        asked.proxy.password = ui->EdtPassword->text();
    }
    asked.ntpHost = ui->Edt_NTPHost->text();
    return asked;
}

void TForm_Main::AddResult(ResultStatus status, const QString &text, const LineOutcome &why)
{
    auto *item = new QTreeWidgetItem;
    item->setIcon(0, ImageList::statusIcon(status));
    item->setData(0, Qt::UserRole, int(status));
    item->setData(0, kOutcomeRole, QVariant::fromValue(why));
    item->setSizeHint(0, kRowSize);
    item->setText(1, text);
    const QString tip = tooltipOf(why);
    item->setToolTip(0, tip);
    item->setToolTip(1, tip);
    ui->LV->addTopLevelItem(item);
    emit resultAdded(status, text);
}

void TForm_Main::SetSummaryRow(int row, ResultStatus image, const QString &caption)
{
    QTreeWidgetItem *item = ui->LV_Results->topLevelItem(row);
    item->setText(0, caption);
    SetSummaryImage(row, image);
}

void TForm_Main::SetSummaryImage(int row, ResultStatus image)
{
    QTreeWidgetItem *item = ui->LV_Results->topLevelItem(row);
    item->setIcon(0, ImageList::statusIcon(image));
    item->setData(0, Qt::UserRole, int(image));
}

void TForm_Main::EndRun()
{
    ui->BtnCheckup->setEnabled(true);
    ui->BtnCancelCheck->setEnabled(false);
    if (m_busyCursor) {
        QApplication::restoreOverrideCursor();
        m_busyCursor = false;
    }
    m_running = false;
    // Lines that waited for silence one after the other: the status bar
    // says the fast checkup exists. Not after a cancel, which cut the waits.
    QList<LineOutcome> run;
    for (int i = 0; i < ui->LV->topLevelItemCount(); ++i)
        run.append(outcomeOf(ui->LV->topLevelItem(i)));
    m_runHint = m_runIsFast || m_engine->cancelRequested() ? QString() : fastCheckupHint(run);
    if (!m_runHint.isEmpty() && outcomeOf(selectedLine()).isEmpty())
        ui->StatusBar1->showMessage(m_runHint);
    if (m_closeAfterRun)
        QTimer::singleShot(0, this, &QWidget::close);
    emit runEnded();
}

QString TForm_Main::settingsMissing() const
{
    // The gateway probes go to the VPN server as well.
    const bool full = ui->allports->isChecked();
    return m_engine->settings().missingFor(!full || ui->probegateway->isChecked(), full, m_iniPath);
}

void TForm_Main::BtnCheckupClick()
{
    if (proxyLookUpRunning())
        return;
    if (const QString missing = settingsMissing(); !missing.isEmpty()) {
        ui->StatusBar1->showMessage(missing);
        ErrorBox::showWarning(missing, this);
        return;
    }
    askForProxyConsent();
    ui->BtnCheckup->setEnabled(false);
    ui->BtnCancelCheck->setEnabled(true);
    if (!m_busyCursor) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        m_busyCursor = true;
    }
    m_engine->armRun();
    // The last run's hint is about the last run.
    const QString hint = std::exchange(m_runHint, QString());
    if (!hint.isEmpty() && ui->StatusBar1->currentMessage() == hint)
        ui->StatusBar1->clearMessage();
    ui->LV->clear();
    // A summary row's verdict line is gone with the list.
    ui->LV_Results->setCurrentItem(nullptr);
    TimerPing->setEnabled(true);
}

void TForm_Main::TimerPingTimer()
{
    TimerPing->setEnabled(false);
    m_running = true;
    // The engine reads the choice as the run starts, as here.
    m_runIsFast = ui->fastcheckup->isChecked();
    // Qt must not see an exception leave a timer event: the sequence has run
    // EndRun on its way out, then the error box shows the error's text.
    try {
        if (ui->allports->isChecked())
            m_engine->RunFullPortCheckup();
        else
            m_engine->RunStandardCheckup();
    } catch (...) {
        ErrorBox::showCurrentException();
    }
}

void TForm_Main::BtnCancelCheckClick()
{
    if (m_discovery) {
        m_discovery->cancel();
        return;
    }
    m_engine->Cancel();
}

void TForm_Main::ovpnprofileClick()
{
    QFileDialog dialog(this, QStringLiteral("OpenVPN profile"));
    dialog.setObjectName(QStringLiteral("OvpnProfileDialog"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("OpenVPN profiles (*.ovpn *.conf)"), QStringLiteral("All files (*)")});
    if (!m_ovpnProfile.isEmpty())
        dialog.selectFile(m_ovpnProfile);
    if (m_profileChooser)
        m_profileChooser(dialog);
    else
        dialog.exec();
    if (dialog.result() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    setOvpnProfile(dialog.selectedFiles().constFirst());
}

void TForm_Main::usesystemproxyClick()
{
    applySystemProxy(QString());
}

void TForm_Main::usepacfileClick()
{
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("PacDialog"));
    dialog.setWindowTitle(QStringLiteral("Proxy auto-config file"));
    dialog.setLabelText(QStringLiteral("URL or file of the proxy auto-config (PAC) file:"));
    dialog.setTextValue(m_pacLocation);
    if (m_pacChooser)
        m_pacChooser(dialog);
    else
        dialog.exec();
    const QString location = dialog.textValue().trimmed();
    if (dialog.result() != QDialog::Accepted || location.isEmpty())
        return;
    m_pacLocation = location;
    applySystemProxy(location);
}

void TForm_Main::applySystemProxy(const QString &pacLocation)
{
    if (m_running || proxyLookUpRunning())
        return;
    // The server whose tunnels the proxy probes ask for, by name where the
    // settings give one: a PAC decides by name.
    const ServerSettings &s = m_engine->settings();
    const QString server = ui->allports->isChecked()
                               ? (s.CheckServerName.isEmpty() ? s.CheckServerIp : s.CheckServerName)
                               : (s.VpnServerName.isEmpty() ? s.VpnServerIp : s.VpnServerName);
    SystemProxy system;
    system.pacLocation = pacLocation;
    m_discovery = std::make_unique<ProxyDiscovery>(system, server);
    connect(m_discovery.get(), &ProxyDiscovery::finished, this, guarded([this] { proxyLookUpEnded(); }));
    ui->BtnCheckup->setEnabled(false);
    ui->BtnCancelCheck->setEnabled(true);
    ui->usesystemproxy->setEnabled(false);
    ui->usepacfile->setEnabled(false);
    ui->StatusBar1->showMessage(QStringLiteral("Looking up the proxy of this computer for %1…").arg(server));
    m_discovery->start();
}

bool TForm_Main::proxyLookUpRunning() const
{
    return m_discovery != nullptr;
}

void TForm_Main::proxyLookUpEnded()
{
    const ProxyDiscovery::Result found = m_discovery->result();
    // Deleted once this slot has returned (the signal comes from it), and
    // with the window should that come first.
    ProxyDiscovery *ended = m_discovery.release();
    ended->setParent(this);
    ended->deleteLater();
    ui->BtnCheckup->setEnabled(m_settingsError.isEmpty());
    ui->BtnCancelCheck->setEnabled(false);
    ui->usesystemproxy->setEnabled(true);
    ui->usepacfile->setEnabled(true);
    if (found.cancelled) {
        ui->StatusBar1->showMessage(QStringLiteral("The look-up of this computer's proxy was cancelled"));
        return;
    }
    QStringList texts;
    for (const SystemProxy::Line &line : found.lines)
        texts << (line.failed ? line.text + QStringLiteral(": ") + line.why.detail : line.text);
    m_networkProxy.clear();
    m_networkProxySource.clear();
    m_consentAsked = false;
    m_withholdCredentials = false;
    if (found.useProxy) {
        ui->Edt_Proxyname->setText(found.proxyHost);
        ui->EdtProxyport->setText(found.proxyPort);
        ui->Rbtnuseproxy->setChecked(true);
        if (found.networkNamed) {
            m_networkProxy = found.proxyHost + u':' + found.proxyPort;
            m_networkProxySource = found.source;
        }
    } else if (!found.anyFailed) {
        ui->RBtnNoProxy->setChecked(true);
    }
    ui->StatusBar1->showMessage(texts.join(QStringLiteral("; ")));
}

bool TForm_Main::sendsProxyCredentials() const
{
    return !(m_withholdCredentials && usesNetworkProxy());
}

bool TForm_Main::usesNetworkProxy() const
{
    return !m_networkProxy.isEmpty() && ui->Rbtnuseproxy->isChecked()
           && ui->Edt_Proxyname->text().trimmed() + u':' + ui->EdtProxyport->text().trimmed() == m_networkProxy;
}

void TForm_Main::askForProxyConsent()
{
    if (!usesNetworkProxy() || ui->Edtusername->text().isEmpty() || m_consentAsked)
        return;
    m_consentAsked = true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Proxy credentials"),
                    QStringLiteral("The proxy %1 was named by the network (%2), not by this computer's own "
                                   "settings. Whoever answers there could have named a proxy of their own.\n\n"
                                   "Send your proxy user name and password to %1?")
                        .arg(m_networkProxy, m_networkProxySource),
                    QMessageBox::Yes | QMessageBox::No, this);
    box.setObjectName(QStringLiteral("ProxyConsentBox"));
    box.setDefaultButton(QMessageBox::No);
    if (m_consentAnswerer)
        m_consentAnswerer(box);
    else
        box.exec();
    m_withholdCredentials = box.clickedButton() != box.button(QMessageBox::Yes);
}

void TForm_Main::setOvpnProfile(const QString &path)
{
    m_ovpnProfile = path;
    // An & in a path would otherwise turn into a mnemonic.
    QString shown = path;
    shown.replace(u'&', QStringLiteral("&&"));
    ui->ovpnprofile->setText(path.isEmpty() ? QStringLiteral("OpenVPN profile…")
                                            : QStringLiteral("OpenVPN profile… (") + shown + u')');
    ui->noovpnprofile->setEnabled(!path.isEmpty());
}

void TForm_Main::close1Click()
{
    close();
}

QList<FirewallRule> TForm_Main::firewallRules() const
{
    QList<LineOutcome> run;
    for (int i = 0; i < ui->LV->topLevelItemCount(); ++i)
        run.append(outcomeOf(ui->LV->topLevelItem(i)));
    FirewallRules::Proxy proxy;
    if (ui->Rbtnuseproxy->isChecked())
        proxy = {ui->Edt_Proxyname->text().trimmed(), ui->EdtProxyport->text().trimmed(),
                 usesNetworkProxy() ? m_networkProxySource : QString()};
    return FirewallRules::build(m_engine->settings(), ui->Edt_NTPHost->text(), run, proxy);
}

// "Program → Firewall rules…": the page for the customer's firewall admin,
// from the rows as they are at this moment (also during a run).
void TForm_Main::firewallrulesClick()
{
    FirewallRulesDialog dialog(firewallRules(), this);
    if (m_rulesViewer)
        m_rulesViewer(dialog);
    else
        dialog.exec();
}

// "Report": the rows of LV and the proxy fields as they are at this moment.
// The modal loop of the report window runs nested inside whatever waits
// below us (a checkup's wait loop too), so a run does not advance until the
// window is closed.
void TForm_Main::BtnReportClick()
{
    if (!Form_Report)
        return;
    ReportText::Run run;
    run.rows = rowsOf(ui->LV, 1);
    for (int i = 0; i < ui->LV->topLevelItemCount(); ++i)
        run.outcomes.append(outcomeOf(ui->LV->topLevelItem(i)));
    run.proxy = ReportText::Proxy::of(ui->Rbtnuseproxy->isChecked(), ui->Edt_Proxyname->text(),
                                      ui->EdtProxyport->text(), ui->Edtusername->text());
    // The report window's own choice decides whether they are shown.
    run.firewallRules = FirewallRules::reportLines(firewallRules());
    run.portal = m_engine->settings().PortalName;
    Form_Report->showRun(run);
    Form_Report->exec();
}
