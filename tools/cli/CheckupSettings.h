#pragma once

#include <QString>

#include "ServerSettings.h"

namespace vccl {

// The five server settings as the window reads them at start-up, and where
// they came from.
struct CheckupSettings
{
    QString iniPath;
    bool iniFound = false;
    QString error; // the file is there but cannot be read as settings
    ServerSettings servers;

    static CheckupSettings read(const QString &iniPath);
};

// The INI the command-line program uses: the one named on the command line;
// else its own (vpncheckup-cli.INI beside the real executable); else, when
// only the window's vpncheckup.INI lies there, that one, so one file serves
// both programs.
QString chooseIniPath(const QString &explicitPath, const QString &executablePath);

} // namespace vccl
