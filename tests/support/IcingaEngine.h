#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Debian's Icinga 2 as a monitoring engine for one test: a daemon with its
// own configuration, state, cache and run directories in a temporary
// directory, running as the test's user, started and stopped by its pid.
// Its checker schedules the services the test defines; a PerfdataWriter
// records every check result (state, exit status, first line and long
// output, performance data as Icinga parsed it) in files the test reads.
class IcingaEngine
{
public:
    static bool available(); // /usr/sbin/icinga2 is installed

    // What Icinga recorded for one check of a service.
    struct Result
    {
        QString state;    // "OK", "WARNING", "CRITICAL", "UNKNOWN"
        int stateId = -1; // 0..3: the plugin's exit status as Icinga took it
        QString output;   // the plugin's output without performance data
        QString perfdata; // Icinga's performance data, labels unquoted
        double executionSeconds = -1;
    };

    IcingaEngine() = default;
    ~IcingaEngine();
    IcingaEngine(const IcingaEngine &) = delete;
    IcingaEngine &operator=(const IcingaEngine &) = delete;

    // Validates `objects` (CheckCommands, Hosts, Services) together with the
    // checker and the result writer, then starts the daemon; false with
    // lastError().
    bool start(const QString &objects);
    void stop();

    // The first result of each named service ("host!service"), waiting at
    // most budgetMs for all of them; false with lastError() when one is missing.
    bool waitForResults(const QStringList &services, int budgetMs, QMap<QString, Result> *results);
    QString lastError() const { return m_error; }

private:
    QMap<QString, Result> readResults() const;
    QStringList constants() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    QString m_error;
};
