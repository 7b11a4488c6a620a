#include "CliProgram.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "CheckupDriver.h"
#include "CheckupSettings.h"
#include "CliOptions.h"
#include "ErrorBox.h"
#include "PasswordSource.h"
#include "RunRecord.h"
#include "SignalRelay.h"
#include "TForm_Main.h"
#include "TForm_Report.h"

namespace vccl {

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitReportNotSaved = 3;

void writeOut(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void writeErr(const QString &text)
{
    const QByteArray bytes = QStringLiteral("vpncheckup-cli: %1\n").arg(text).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

QByteArray plainSettings(const RunRecord &r)
{
    const CheckupSettings &s = r.settings;
    QString out;
    out += QStringLiteral("INI file      %1%2\n").arg(s.iniPath, s.iniFound ? QString() : QStringLiteral(" (not found: built-in defaults)"));
    out += QStringLiteral("Checkup       %1\n").arg(r.allPorts ? QStringLiteral("full port checkup") : QStringLiteral("standard checkup"));
    out += QStringLiteral("Check server  %1 / %2\n").arg(s.servers.CheckServerName, s.servers.CheckServerIp);
    out += QStringLiteral("VPN server    %1 / %2\n").arg(s.servers.VpnServerName, s.servers.VpnServerIp);
    out += QStringLiteral("Portal        %1\n").arg(s.servers.PortalName);
    if (r.useProxy)
        out += QStringLiteral("Proxy         %1:%2%3\n")
                   .arg(r.proxyHost, r.proxyPort, r.proxyUser.isEmpty() ? QString() : QStringLiteral(" as ") + r.proxyUser);
    else
        out += QStringLiteral("Proxy         none\n");
    out += QStringLiteral("NTP host      %1\n").arg(r.ntpHost);
    return out.toUtf8();
}

// Qt's own chatter (a missing XDG_RUNTIME_DIR, font notes of the offscreen
// platform) means nothing to someone reading a checkup; VPNCHECKUP_DEBUG
// brings it back.
void quietQtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    static const bool debug = qEnvironmentVariableIsSet("VPNCHECKUP_DEBUG");
    if (type == QtCriticalMsg || type == QtFatalMsg || debug)
        writeErr(QStringLiteral("qt: ") + message);
}

QDateTime nowWithOffset()
{
    // ISO 8601 with the local offset, so the stamp means the same everywhere.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

} // namespace

int runCli(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    CliOptions options;
    QString error;
    switch (parseArguments(arguments, &options, &error)) {
    case ParseOutcome::Help:
        writeOut(helpText().toUtf8());
        return 0;
    case ParseOutcome::Version:
        writeOut((versionText() + u'\n').toUtf8());
        return 0;
    case ParseOutcome::UsageError:
        writeErr(error + QStringLiteral("\nTry 'vpncheckup-cli --help'."));
        return kExitUsage;
    case ParseOutcome::Run:
        break;
    }
    if (!options.iniPath.isEmpty() && !QFileInfo(options.iniPath).isReadable()) {
        writeErr(QStringLiteral("--ini: cannot read \"%1\"").arg(options.iniPath));
        return kExitUsage;
    }
    QString password;
    if (options.hasProxyUser && !obtainProxyPassword(options.proxyUser, &password, &error)) {
        writeErr(error);
        return kExitUsage;
    }

    qInstallMessageHandler(quietQtMessages);
    // The window runs unseen: no display is needed.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vpncheckup-cli"));
    QApplication::setApplicationVersion(QStringLiteral(VPNCHECKUP_VERSION));

    // From here on Ctrl-C is ours: one that comes before the run starts waits
    // in the pipe and cancels the run at its first check.
    SignalRelay relay;
    if (!relay.install())
        writeErr(QStringLiteral("warning: Ctrl-C cannot cancel the checkup (no pipe)"));

    RunRecord record;
    // What the window would show in its error box goes to stderr at once.
    ErrorBox::setHandler([&record](const QString &text) {
        record.errors.append(text);
        writeErr(QStringLiteral("error: ") + text);
    });
    // The handler refers to this frame's record: gone with it.
    struct HandlerReset {
        ~HandlerReset() { ErrorBox::setHandler({}); }
    } handlerReset;

    // applicationFilePath() resolves symlinks: /usr/bin/vpncheckup-cli reads
    // its INI beside the real program in the installation directory.
    const QString iniPath = chooseIniPath(options.iniPath, QCoreApplication::applicationFilePath());
    TForm_Main::setIniPathOverride(iniPath);
    record.settings = CheckupSettings::read(iniPath);

    TForm_Main form;
    TForm_Report formReport(&form);
    form.Form_Report = &formReport;
    CheckupDriver driver(form);
    driver.apply(options, password);
    password.fill(u'\0');

    record.allPorts = options.allPorts;
    record.useProxy = options.useProxy;
    record.proxyHost = options.proxyHost;
    record.proxyPort = options.proxyPort;
    record.proxyUser = options.proxyUser;
    record.ntpHost = driver.ntpHost();

    if (options.dryRun) {
        writeOut(options.json ? QJsonDocument(settingsJson(record)).toJson(QJsonDocument::Indented)
                              : plainSettings(record));
        return 0;
    }

    const bool colour = !options.json
        && colourWanted(::isatty(STDOUT_FILENO) == 1, qgetenv("NO_COLOR"), qEnvironmentVariableIsSet("NO_COLOR"),
                        qgetenv("TERM"));

    QObject::connect(&relay, &SignalRelay::received, &driver, [&](int signal) {
        if (record.interruptSignal == 0)
            record.interruptSignal = signal;
        driver.cancel();
    });

    record.started = nowWithOffset();
    QElapsedTimer clock;
    clock.start();
    driver.run([&](const ResultLine &line) {
        record.lines.append(line);
        if (!options.json)
            writeOut(plainLine(line.status, line.text, colour));
    });
    record.durationMs = clock.elapsed();
    record.summary = driver.summary();

    if (!options.reportPath.isEmpty()) {
        record.reportPath = QFileInfo(options.reportPath).absoluteFilePath();
        record.reportSaved = driver.saveReport(formReport, options.reportPath);
    }

    if (options.json)
        writeOut(QJsonDocument(runJson(record)).toJson(QJsonDocument::Indented));
    else
        writeOut(plainSummary(record.summary, colour));

    if (record.interruptSignal != 0)
        return 128 + record.interruptSignal;
    if (!options.reportPath.isEmpty() && !record.reportSaved)
        return kExitReportNotSaved;
    return verdictExitStatus(record.summary);
}

} // namespace vccl
