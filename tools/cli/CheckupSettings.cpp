#include "tools/cli/CheckupSettings.h"

#include <QFileInfo>

#include "common/ServerSettings.h"

namespace commandline {

CheckupSettings CheckupSettings::read(const QString &iniPath, const QStringList &lookupWarnings)
{
    CheckupSettings s;
    s.iniPath = iniPath;
    // Anything there counts as found: a folder or an unreadable file of that
    // name is a settings error, never a reason to fall back to the defaults.
    s.iniFound = QFileInfo::exists(iniPath);
    s.warnings = lookupWarnings;
    // Same reader, section, keys and defaults as the window's start-up.
    s.servers = ServerSettings::read(iniPath, &s.error, &s.warnings);
    return s;
}

QString CheckupSettings::summary() const
{
    if (iniFound)
        return QStringLiteral("settings read from %1").arg(iniPath);
    return QStringLiteral("no settings file (%1): the built-in example servers are used").arg(iniPath);
}

QString chooseIniPath(const QString &explicitPath, const QString &executablePath, QStringList *warnings)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    QStringList ownWarnings;
    const QString own = ServerSettings::locateIni(ServerSettings::iniPathFor(executablePath), &ownWarnings);
    if (QFileInfo::exists(own)) {
        if (warnings)
            *warnings += ownWarnings;
        return own;
    }
    const QString shared = ServerSettings::locateIni(
        QFileInfo(executablePath).absolutePath() + QStringLiteral("/vpncheckup.INI"), warnings);
    if (QFileInfo::exists(shared))
        return shared;
    return own;
}

} // namespace commandline
