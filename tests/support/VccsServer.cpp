#include "tests/support/VccsServer.h"

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <csignal>

QString VccsServer::program()
{
    return QStringLiteral(VCCS_SERVER);
}

VccsServer::~VccsServer()
{
    if (running() && !stop(SIGTERM)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

bool VccsServer::start(const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.setReadChannel(QProcess::StandardError);
    m_process.start(program(), arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(5000);
    while (!deadline.hasExpired()) {
        m_process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        m_log += m_process.readAllStandardError();
        if (m_log.contains(" started: ")) {
            parseLog();
            return true;
        }
        if (m_process.state() == QProcess::NotRunning) {
            m_log += m_process.readAllStandardError();
            return false;
        }
    }
    return false;
}

bool VccsServer::stop(int signal)
{
    if (!running())
        return true;
    ::kill(pid_t(m_process.processId()), signal);
    const bool finished = m_process.waitForFinished(5000);
    m_log += m_process.readAllStandardError();
    return finished;
}

QByteArray VccsServer::log()
{
    if (m_process.state() != QProcess::NotRunning || m_process.bytesAvailable() >= 0)
        m_log += m_process.readAllStandardError();
    return m_log;
}

QByteArray VccsServer::output()
{
    m_output += m_process.readAllStandardOutput();
    return m_output;
}

void VccsServer::parseLog()
{
    static const QRegularExpression listening(QStringLiteral("listening on (udp|tcp) [^ ]*:(\\d+)$"),
                                              QRegularExpression::MultilineOption);
    auto it = listening.globalMatch(QString::fromUtf8(m_log));
    while (it.hasNext()) {
        const auto match = it.next();
        const quint16 port = quint16(match.captured(2).toUInt());
        (match.captured(1) == QLatin1String("udp") ? m_udpPorts : m_tcpPorts).append(port);
    }
}

int vccsRunToEnd(const QStringList &arguments, QByteArray *out, QByteArray *err, const QStringList &wrapper)
{
    QProcess process;
    if (wrapper.isEmpty())
        process.start(VccsServer::program(), arguments);
    else
        process.start(wrapper.first(), wrapper.mid(1) + QStringList{VccsServer::program()} + arguments);
    if (!process.waitForStarted(5000))
        return -1;
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(2000);
        return -1;
    }
    *out = process.readAllStandardOutput();
    *err = process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}
