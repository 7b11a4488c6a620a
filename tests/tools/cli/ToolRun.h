#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace commandline_test {

// A program run to its end for a package test: its exit code (-1 when it did
// not start, crashed or ran out of the budget) and its output.
struct Ran
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// `input` goes to its standard input, which is then closed.
inline Ran runTool(const QString &program, const QStringList &arguments, int budgetMs = 60000,
                   const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    Ran ran;
    if (!process.waitForStarted(5000))
        return ran;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(budgetMs)) {
        process.kill(); // stopped by its pid; the test fails below
        process.waitForFinished(5000);
        return ran;
    }
    ran.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    ran.out = process.readAllStandardOutput();
    ran.err = process.readAllStandardError();
    return ran;
}

} // namespace commandline_test
