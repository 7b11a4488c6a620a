#include "tools/cli/CheckupDriver.h"

#include "checkup/CheckupEngine.h"
#include "codec/SecretWipe.h"
#include "common/ErrorText.h"
#include "common/ResultStatus.h"
#include "tools/cli/CliOptions.h"

namespace commandline {

CheckupDriver::CheckupDriver(const ServerSettings &settings, const CliOptions &options, QString &password)
    : m_allPorts(options.allPorts),
      m_engine(std::make_unique<CheckupEngine>(settings, static_cast<CheckupInputs &>(*this),
                                               static_cast<CheckupOutputs &>(*this))),
      // Three summary rows, blank, as the window shows them at start-up.
      m_summary(3, SummaryRowState{})
{
    m_request.proxy.use = options.useProxy;
    if (options.useProxy) {
        m_request.proxy.name = options.proxyHost;
        m_request.proxy.port = options.proxyPort;
        m_request.proxy.user = options.hasProxyUser ? options.proxyUser : QString();
        // A deep copy: the caller's buffer is then its own and can be wiped.
        if (options.hasProxyUser)
            m_request.proxy.password = QString(password.constData(), password.size());
    }
    SecretWipe::wipe(password);
    // --ntp-host, else the INI's vntphost=, else the built-in default.
    if (options.hasNtpHost)
        m_request.ntpHost = options.ntpHost;
    else
        m_request.ntpHost = settings.NtpHost.isEmpty() ? m_engine->defaultNtpHost() : settings.NtpHost;
    m_request.probeGateway = options.gateway;
    m_request.certWarnDays = options.certWarnDays;
    m_request.fast = options.fast;
    m_request.checkSizes = options.sizes;
    m_request.ovpnProfilePath = options.ovpnPath.isEmpty() ? settings.OvpnProfile : options.ovpnPath;
}

CheckupDriver::~CheckupDriver()
{
    // The engine first: its components hold copies that share the buffer.
    m_engine.reset();
    SecretWipe::wipe(m_request.proxy.password);
}

void CheckupDriver::run(const std::function<void(const ResultLine &)> &onLine,
                        const std::function<void(const QString &)> &onError)
{
    m_onLine = onLine;
    m_running = true;
    m_engine->armRun();
    // A cancel asked for before the start: the run stops at its first check.
    if (m_cancelPending)
        m_engine->Cancel();
    try {
        if (m_allPorts)
            m_engine->RunFullPortCheckup();
        else
            m_engine->RunStandardCheckup();
    } catch (...) {
        // The sequence has run EndRun on its way out.
        onError(ErrorText::ofCurrentException());
    }
    m_running = false;
    m_onLine = nullptr;
}

void CheckupDriver::cancel()
{
    if (m_running)
        m_engine->Cancel();
    else
        m_cancelPending = true;
}

void CheckupDriver::AddResult(ResultStatus status, const QString &text, const LineOutcome &why)
{
    if (m_onLine)
        m_onLine({status, text, why});
}

void CheckupDriver::SetSummaryRow(int row, ResultStatus image, const QString &caption)
{
    m_summary[row] = {caption, image};
}

void CheckupDriver::SetSummaryImage(int row, ResultStatus image)
{
    m_summary[row].status = image;
}

void CheckupDriver::EndRun()
{
    // run() returns right after: it ends the run's state there.
}

} // namespace commandline
