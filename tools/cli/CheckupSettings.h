#pragma once

#include <QString>
#include <QStringList>

#include "common/ServerSettings.h"

namespace commandline {

// The five server settings as the window reads them at start-up, and where
// they came from.
struct CheckupSettings
{
    QString iniPath;
    bool iniFound = false;
    QString error;        // the file is there but cannot be read as settings
    QStringList warnings; // what the file holds that the program does not know
    ServerSettings servers;

    // `lookupWarnings`: what chooseIniPath() found on the way.
    static CheckupSettings read(const QString &iniPath, const QStringList &lookupWarnings = {});
    // "settings read from PATH", or that none was and the example servers
    // are used.
    QString summary() const;
};

// The INI the command-line program uses: the one named on the command line;
// else its own (vpncheckup-cli.INI beside the real executable); else, when
// only the window's vpncheckup.INI lies there, that one, so one file serves
// both programs. Beside the executable the case of the name does not matter
// (ServerSettings::locateIni); what that finds goes to *warnings.
QString chooseIniPath(const QString &explicitPath, const QString &executablePath, QStringList *warnings = nullptr);

} // namespace commandline
