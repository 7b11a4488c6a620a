#include "CheckupSettings.h"

#include <QFileInfo>

#include "ServerSettings.h"

namespace vccl {

CheckupSettings CheckupSettings::read(const QString &iniPath)
{
    CheckupSettings s;
    s.iniPath = iniPath;
    s.iniFound = QFileInfo(iniPath).isFile();
    // Same reader, section, keys and defaults as the window's start-up.
    s.servers = ServerSettings::read(iniPath, &s.error);
    return s;
}

QString chooseIniPath(const QString &explicitPath, const QString &executablePath)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString own = ServerSettings::iniPathFor(executablePath);
    if (QFileInfo(own).isFile())
        return own;
    const QString shared = QFileInfo(executablePath).absolutePath() + QStringLiteral("/vpncheckup.INI");
    if (QFileInfo(shared).isFile())
        return shared;
    return own;
}

} // namespace vccl
