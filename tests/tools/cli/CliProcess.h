#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

// Runs vpncheckup-cli for a test: in its own session (no controlling
// terminal, so it can never stop to ask for a password), with extra
// environment, bounded in time and stopped by its pid when the budget runs
// out or the test fails.
namespace commandline_test {

struct CliRun
{
    bool finished = false; // ended on its own within the budget
    bool signalled = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

QString cliProgram();

// Plain pipe for stdout/stderr.
CliRun runCli(const QStringList &arguments, const QMap<QString, QString> &environment = {}, int budgetMs = 30000);

// stdout and stderr on a pseudo-terminal, as in an SSH session; the
// terminal is also the program's controlling terminal (/dev/tty). Once the
// output holds `prompt`, `typed` is written to the terminal as keystrokes.
CliRun runCliOnTerminal(const QStringList &arguments, const QMap<QString, QString> &environment = {},
                        int budgetMs = 30000, const QByteArray &prompt = {}, const QByteArray &typed = {});

// A started program that the test follows and signals; killed in the
// destructor if it is still running.
class CliProcess
{
public:
    CliProcess() = default;
    ~CliProcess();
    CliProcess(const CliProcess &) = delete;
    CliProcess &operator=(const CliProcess &) = delete;

    bool start(const QStringList &arguments, const QMap<QString, QString> &environment = {});
    // Reads stdout until it holds `marker`; false when the budget runs out
    // or the program ends first.
    bool waitForOutput(const QByteArray &marker, int budgetMs);
    void signal(int number);
    CliRun finish(int budgetMs);
    qint64 pid() const { return m_process.processId(); }
    QByteArray out() const { return m_out; }

private:
    QProcess m_process;
    QByteArray m_out;
};

// [GENERAL] with the given keys, written to `path`.
bool writeIni(const QString &path, const QMap<QString, QString> &keys);

bool isRoot();

} // namespace commandline_test
