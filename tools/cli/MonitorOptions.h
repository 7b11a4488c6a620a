#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>

namespace commandline {

struct CliOptions;

// The options for monitoring engines (--format, --textfile, -t, -w, -c,
// --require), kept apart from the checkup's own options.
class MonitorOptions
{
public:
    MonitorOptions();
    void addTo(QCommandLineParser &parser) const;
    // Fills the monitoring fields of *options after parsing; false with a
    // one-line *error for a usage error.
    bool read(const QCommandLineParser &parser, CliOptions *options, QString *error) const;

private:
    QCommandLineOption m_format;
    QCommandLineOption m_textfile;
    QCommandLineOption m_timeout;
    QCommandLineOption m_warning;
    QCommandLineOption m_critical;
    QCommandLineOption m_require;
};

} // namespace commandline
