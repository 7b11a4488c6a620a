#include "tools/cli/CliProgram.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <functional>
#include <memory>
#include <optional>

#include <csignal>
#include <cstdio>

#include "codec/SecretWipe.h"
#include "codec/TextChecks.h"
#include "codec/UrlText.h"
#include "common/ReportText.h"
#include "common/ResultStatus.h"
#include "components/SignalRelay.h"
#include "components/io/Console.h"
#include "sysproxy/ProxyDiscovery.h"
#include "sysproxy/SystemProxy.h"
#include "tools/cli/CheckupDriver.h"
#include "tools/cli/CheckupSettings.h"
#include "tools/cli/CliOptions.h"
#include "tools/cli/MonitorRun.h"
#include "tools/cli/PasswordSource.h"
#include "tools/cli/ReportWriter.h"
#include "tools/cli/RunRecord.h"
#include "tools/cli/StandardOutput.h"

namespace commandline {

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitReportNotSaved = 3;
constexpr int kExitOutputNotWritten = 3;

// `text` may quote settings, arguments or a peer's words: its controls are
// escaped; a line break of our own between lines stays.
void writeErr(const QString &text)
{
    QStringList lines = text.split(u'\n');
    for (QString &line : lines)
        line = TextChecks::printable(line);
    const QByteArray bytes = QStringLiteral("vpncheckup-cli: %1\n").arg(lines.join(u'\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

// A run whose output did not reach stdout (a full disk, a closed device)
// has not told its caller anything: that is never a success.
int exitAfterOutput(int status)
{
    if (standardOutputError().isEmpty())
        return status;
    writeErr(QStringLiteral("error: cannot write the output: ") + standardOutputError());
    return kExitOutputNotWritten;
}

QByteArray plainSettings(const RunRecord &r)
{
    const CheckupSettings &s = r.settings;
    const auto v = [](const QString &value) { return TextChecks::printable(value); };
    QString out;
    out += QStringLiteral("INI file      %1%2\n")
               .arg(v(s.iniPath), s.iniFound ? QString() : QStringLiteral(" (not found: built-in defaults)"));
    out += QStringLiteral("Checkup       %1\n")
               .arg(r.allPorts ? QStringLiteral("full port checkup") : QStringLiteral("standard checkup"));
    out += QStringLiteral("Check server  %1 / %2\n").arg(v(s.servers.CheckServerName), v(s.servers.CheckServerIp));
    out += QStringLiteral("VPN server    %1 / %2\n").arg(v(s.servers.VpnServerName), v(s.servers.VpnServerIp));
    out += QStringLiteral("Portal        %1\n").arg(v(s.servers.PortalName));
    if (r.useProxy)
        out += QStringLiteral("Proxy         %1:%2%3\n")
                   .arg(v(r.proxyHost), v(r.proxyPort),
                        r.proxyUser.isEmpty() ? QString() : QStringLiteral(" as ") + v(r.proxyUser));
    else if (r.proxyAuto)
        out += QStringLiteral("Proxy         the one this computer uses%1, asked as the run starts\n")
                   .arg(r.pacLocation.isEmpty() ? QString() : QStringLiteral(" by ") + v(r.pacLocation));
    else
        out += QStringLiteral("Proxy         none\n");
    out += QStringLiteral("NTP host      %1\n").arg(v(r.ntpHost));
    if (!r.gateway)
        out += QStringLiteral("Gateway       not probed\n");
    else if (r.ovpnProfile.isEmpty())
        out += QStringLiteral("Gateway       probed, no OpenVPN profile\n");
    else
        out += QStringLiteral("Gateway       probed with the OpenVPN profile %1\n").arg(v(r.ovpnProfile));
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

// The report "Report" and "Save as..." would write for these rows: the same
// lines in the report window's font, saved atomically as RTF.
bool saveReport(const RunRecord &record, const QString &path, bool withReasons, bool withRules, QString *error)
{
    const auto proxy = ReportText::Proxy::of(record.useProxy, record.proxyHost, record.proxyPort, record.proxyUser);
    QList<ResultRow> rows;
    QList<LineOutcome> outcomes;
    for (const ResultLine &line : record.lines) {
        rows.append({line.status, line.text});
        outcomes.append(line.why);
    }
    const QStringList rules = withRules ? FirewallRules::reportLines(rulesOf(record)) : QStringList{};
    return ReportWriter::saveRtf(ReportText::forRun(rows, outcomes, proxy, withReasons, rules).join(u'\n'), path,
                                 error);
}

// The stages of one invocation, in their order: the arguments, the
// settings, the proxy this computer uses, the run, the output. A stage that
// ends the program returns its exit status.
class CliRun
{
public:
    // The arguments, and what they name that can be refused before a run
    // (the proxy password among them).
    static std::optional<int> parse(const QStringList &arguments, CliOptions &options, QString &password);

    CliRun(const CliOptions &parsed, QString &password) : options(parsed), m_password(password) {}
    std::optional<int> readSettings();
    void prepareOutput();
    void discoverProxy();
    std::optional<int> run(const QElapsedTimer &sinceStart);
    int output();

    CliOptions options;
    RunRecord record;
    // Ctrl-C cancels whatever runs: the look-up of the proxy, then the run.
    std::function<void()> cancelNow;

private:
    void reportError(const QString &text);
    void onLine(const ResultLine &line);

    QString &m_password; // the driver takes it and wipes it
    bool m_colour = false;
    std::unique_ptr<MonitorRun> m_monitor;
    // Lives to the end: a Ctrl-C during the output still reaches it.
    std::unique_ptr<CheckupDriver> m_driver;
};

void CliRun::reportError(const QString &text)
{
    // What the window would show in its error box goes to stderr at once.
    record.errors.append(text);
    writeErr(QStringLiteral("error: ") + text);
}

void CliRun::onLine(const ResultLine &line)
{
    record.lines.append(line);
    if (options.format != OutputFormat::Text)
        return;
    writeOut(plainLine(line.status, line.text, m_colour));
    // A packet-size notice (a smaller path, a black hole that fragments
    // get around) says what to change as a failure does.
    const bool sizeNotice = line.status == ResultStatus::Notice
                            && (line.why.kind == u"size" || line.why.kind == u"fragments"
                                || line.why.is(Reason::FragmentsDropped));
    if (options.why && (line.status == ResultStatus::Failed || sizeNotice) && !line.why.isEmpty())
        writeOut(whyLine(line.why, m_colour) + adviceLine(line.why, m_colour));
}

std::optional<int> CliRun::parse(const QStringList &arguments, CliOptions &options, QString &password)
{
    QString error;
    switch (parseArguments(arguments, &options, &error)) {
    case ParseOutcome::Help:
        writeOut(helpText().toUtf8());
        return exitAfterOutput(0);
    case ParseOutcome::Version:
        writeOut((versionText() + u'\n').toUtf8());
        return exitAfterOutput(0);
    case ParseOutcome::UsageError:
        writeErr(error + QStringLiteral("\nTry 'vpncheckup-cli --help'."));
        if (wantsPluginOutput(arguments))
            return MonitorRun::unknownBeforeRun(error);
        return kExitUsage;
    case ParseOutcome::Run:
        break;
    }
    if (!options.iniPath.isEmpty() && !QFileInfo(options.iniPath).isReadable()) {
        const QString text = QStringLiteral("--ini: cannot read \"%1\"").arg(options.iniPath);
        writeErr(text);
        return MonitorRun::exitBeforeRun(options, text, kExitUsage);
    }
    // Saving writes through a symbolic link to whatever it names: a link
    // planted where a job saves its report would let it replace any file.
    if (!options.reportPath.isEmpty() && QFileInfo(options.reportPath).isSymLink()) {
        writeErr(QStringLiteral("--report: \"%1\" is a symbolic link; refusing to write through it")
                     .arg(options.reportPath));
        return MonitorRun::exitBeforeRun(options, QStringLiteral("--report names a symbolic link"),
                                         kExitReportNotSaved);
    }
    // A device node, a FIFO or a folder is never replaced by a report; the
    // save checks again on the opened name, this says so before the run.
    if (!options.reportPath.isEmpty() && QFileInfo::exists(options.reportPath)
        && !QFileInfo(options.reportPath).isFile()) {
        writeErr(
            QStringLiteral("--report: \"%1\" is not a regular file; refusing to replace it").arg(options.reportPath));
        return MonitorRun::exitBeforeRun(options, QStringLiteral("--report names what is not a regular file"),
                                         kExitReportNotSaved);
    }
    // A folder that is not there now will not be there after the run.
    if (!options.reportPath.isEmpty()) {
        const QFileInfo folder(QFileInfo(options.reportPath).absolutePath());
        if (!folder.isDir()) {
            writeErr(QStringLiteral("--report: the folder \"%1\" of \"%2\" %3")
                         .arg(QDir::toNativeSeparators(folder.filePath()), options.reportPath,
                              folder.exists() ? QStringLiteral("is not a folder") : QStringLiteral("does not exist")));
            return MonitorRun::exitBeforeRun(options, QStringLiteral("--report names a folder that does not exist"),
                                             kExitReportNotSaved);
        }
    }
    // Known before a run that may last 40 s.
    if (!options.textfileDir.isEmpty() && !QFileInfo(options.textfileDir).isDir()) {
        const QString text = QStringLiteral("--textfile: \"%1\" is not a directory").arg(options.textfileDir);
        writeErr(text);
        return MonitorRun::exitBeforeRun(options, text, kExitUsage);
    }
    if (options.hasProxyUser && !obtainProxyPassword(options.proxyUser, &password, &error)) {
        writeErr(error);
        return MonitorRun::exitBeforeRun(options, error, kExitUsage);
    }
    return std::nullopt;
}

std::optional<int> CliRun::readSettings()
{
    // applicationFilePath() resolves symlinks: /usr/bin/vpncheckup-cli reads
    // its INI beside the real program in the installation directory.
    QStringList lookupWarnings;
    const QString iniPath = chooseIniPath(options.iniPath, QCoreApplication::applicationFilePath(), &lookupWarnings);
    record.settings = CheckupSettings::read(iniPath, lookupWarnings);
    if (!record.settings.error.isEmpty()) {
        writeErr(record.settings.error);
        return MonitorRun::exitBeforeRun(options, record.settings.error, kExitUsage);
    }
    // A plugin's answer goes where engines read it (Icinga 2 reads stderr
    // into the same output): the settings line and warnings are long output.
    if (options.format != OutputFormat::Nagios) {
        if (record.settings.iniFound)
            writeErr(record.settings.summary());
        for (const QString &warning : record.settings.warnings)
            writeErr(QStringLiteral("warning: ") + warning);
    } else if (!record.settings.iniFound) {
        // Probing documentation addresses tells a monitoring engine nothing.
        return MonitorRun::unknownBeforeRun(
            QStringLiteral("no settings file (%1): the built-in example servers are not checked").arg(iniPath));
    }
    // Nor does it tell a technician anything: a missing file or server is
    // refused before anything is sent, a dry run included.
    const QString missing = record.settings.servers.missingFor(!options.allPorts || options.gateway, options.allPorts,
                                                               iniPath);
    if (!missing.isEmpty()) {
        if (options.format != OutputFormat::Nagios)
            writeErr(missing);
        return MonitorRun::exitBeforeRun(options, missing, kExitUsage);
    }
    return std::nullopt;
}

void CliRun::prepareOutput()
{
    m_colour = options.format == OutputFormat::Text
               && colourWanted(Console::stdoutIsTerminal(), qgetenv("NO_COLOR"), qEnvironmentVariableIsSet("NO_COLOR"),
                               qgetenv("TERM"));
}

void CliRun::discoverProxy()
{
    // --proxy auto, --pac: the proxy this computer uses, asked before the
    // run, so the run then goes as with that proxy typed in.
    if (!options.proxyAuto || options.dryRun)
        return;
    {
        const ServerSettings &servers = record.settings.servers;
        const QString server = options.allPorts
                                   ? (servers.CheckServerName.isEmpty() ? servers.CheckServerIp
                                                                        : servers.CheckServerName)
                                   : (servers.VpnServerName.isEmpty() ? servers.VpnServerIp : servers.VpnServerName);
        SystemProxy system;
        system.pacLocation = options.pacLocation;
        ProxyDiscovery discovery(system, server);
        cancelNow = [&discovery] { discovery.cancel(); };
        if (record.interruptSignal == 0)
            discovery.start();
        const ProxyDiscovery::Result found = record.interruptSignal == 0 ? discovery.wait() : ProxyDiscovery::Result();
        cancelNow = nullptr;
        for (const SystemProxy::Line &line : found.lines)
            onLine({line.failed ? ResultStatus::Failed : ResultStatus::Notice, line.text, line.why});
        options.useProxy = found.useProxy;
        options.proxyHost = found.proxyHost;
        options.proxyPort = found.proxyPort;
        if (found.useProxy && found.networkNamed)
            record.proxyNetworkSource = found.source;
        // Whoever answers WPAD, or sits on the way of a PAC over plain HTTP,
        // could name a proxy of their own: the user's credentials go there
        // only when the user says so.
        if (found.useProxy && found.networkNamed && options.hasProxyUser && !options.trustNetworkProxy) {
            options.hasProxyUser = false;
            SecretWipe::wipe(m_password);
            m_password.clear();
            LineOutcome why;
            why.kind = QStringLiteral("notice");
            why.reason = Reasons::name(Reason::Notice);
            why.target = found.proxyHost;
            why.detail = QStringLiteral("the network named this proxy; --trust-network-proxy sends the credentials "
                                        "to it");
            onLine({ResultStatus::Notice,
                    QStringLiteral("Proxy credentials are not sent to %1:%2, which the network named")
                        .arg(found.proxyHost, found.proxyPort),
                    why});
        }
    }
}

std::optional<int> CliRun::run(const QElapsedTimer &sinceStart)
{
    // -t counts from here on, the look-up of the proxy included.
    record.started = nowWithOffset();
    QElapsedTimer clock;
    clock.start();
    if (!options.dryRun)
        m_monitor = std::make_unique<MonitorRun>(options, record, sinceStart);
    discoverProxy();

    // The driver takes the password and wipes this copy.
    m_driver = std::make_unique<CheckupDriver>(record.settings.servers, options, m_password);
    CheckupDriver &driver = *m_driver;

    record.allPorts = options.allPorts;
    record.useProxy = options.useProxy;
    record.proxyHost = options.proxyHost;
    record.proxyPort = options.proxyPort;
    record.proxyUser = options.hasProxyUser ? options.proxyUser : QString();
    record.proxyAuto = options.proxyAuto;
    record.pacLocation = UrlText::withoutUserInfo(options.pacLocation);
    record.ntpHost = driver.ntpHost();
    record.gateway = options.gateway;
    record.ovpnProfile = driver.gatewayProfile();

    if (options.dryRun) {
        writeOut(options.json ? QJsonDocument(settingsJson(record)).toJson(QJsonDocument::Indented)
                              : plainSettings(record));
        return exitAfterOutput(0);
    }

    cancelNow = [&driver] { driver.cancel(); };
    if (record.interruptSignal != 0)
        driver.cancel();
    driver.run([this](const ResultLine &line) { onLine(line); }, [this](const QString &text) { reportError(text); });
    record.durationMs = clock.elapsed();
    record.summary = driver.summary();
    if (record.interruptSignal != 0)
        markVerdictsNotReached(&record.summary, record.lines);

    if (!options.reportPath.isEmpty()) {
        record.reportPath = QFileInfo(options.reportPath).absoluteFilePath();
        QString saveError;
        if (QFileInfo(options.reportPath).isSymLink())
            saveError = QStringLiteral("\"%1\" became a symbolic link during the run; the report was not saved")
                            .arg(options.reportPath);
        else
            record.reportSaved = saveReport(record, options.reportPath, options.why, options.rules, &saveError);
        if (!record.reportSaved)
            reportError(saveError);
    }
    return std::nullopt;
}

int CliRun::output()
{
    if (!m_monitor->writeTextfile())
        reportError(m_monitor->textfileError());
    if (options.json)
        writeOut(QJsonDocument(runJson(record)).toJson(QJsonDocument::Indented));
    else if (options.format == OutputFormat::Text)
        writeOut(plainSummary(record.summary, m_colour));
    if (options.rules && options.format == OutputFormat::Text && !options.json) {
        // Addresses and names come from the settings: escaped like a line.
        QByteArray table = "\nFirewall rules:\n";
        for (const QString &line : FirewallRules::textLines(rulesOf(record)))
            table += TextChecks::printable(line).toUtf8() + '\n';
        writeOut(table);
    } else if (const int pluginStatus = m_monitor->finish(); pluginStatus >= 0) {
        return exitAfterOutput(pluginStatus);
    }
    // A signal may have cut a write short: the interruption is what happened.
    if (!standardOutputError().isEmpty() && record.interruptSignal == 0)
        return exitAfterOutput(0);

    if (record.interruptSignal != 0)
        return 128 + record.interruptSignal;
    if ((!options.reportPath.isEmpty() && !record.reportSaved) || !m_monitor->textfileError().isEmpty())
        return kExitReportNotSaved;
    return verdictExitStatus(record.summary);
}

} // namespace

int runCli(int argc, char **argv)
{
    // A plugin's -t counts from here, not from the run's start.
    QElapsedTimer sinceStart;
    sinceStart.start();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    CliOptions options;
    QString password;
    if (const std::optional<int> status = CliRun::parse(arguments, options, password))
        return *status;

    qInstallMessageHandler(quietQtMessages);
    // Only a report needs Qt Gui (fonts for the RTF document), on its
    // offscreen platform: no display either way.
    if (!options.reportPath.isEmpty() && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QString appError;
    const std::unique_ptr<QCoreApplication> app = ReportWriter::application(argc, argv, !options.reportPath.isEmpty(),
                                                                            &appError);
    if (!app) {
        writeErr(QStringLiteral("--report: ") + appError);
        return MonitorRun::exitBeforeRun(options, appError, kExitReportNotSaved);
    }
    QCoreApplication::setApplicationName(QStringLiteral("vpncheckup-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VPNCHECKUP_VERSION));

    // From here on Ctrl-C is ours: one that comes before the run starts waits
    // in the pipe and cancels the run at its first check.
    SignalRelay relay;
    if (!relay.install())
        writeErr(QStringLiteral("warning: Ctrl-C cannot cancel the checkup (no pipe)"));

    CliRun cli(options, password);
    if (const std::optional<int> status = cli.readSettings())
        return *status;
    cli.prepareOutput();
    QObject::connect(&relay, &SignalRelay::received, &relay, [&cli](int signal) {
        if (cli.record.interruptSignal == 0)
            cli.record.interruptSignal = signal;
        if (cli.cancelNow)
            cli.cancelNow();
    });
    if (const std::optional<int> status = cli.run(sinceStart))
        return *status;
    return cli.output();
}

} // namespace commandline
