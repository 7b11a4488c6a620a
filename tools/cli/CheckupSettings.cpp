#include "CheckupSettings.h"

#include <QFileInfo>

#include "Settings.h"
#include "TForm_Main.h"
#include "io/IniFile.h"

namespace vccl {

CheckupSettings CheckupSettings::read(const QString &iniPath)
{
    CheckupSettings s;
    s.iniPath = iniPath;
    s.iniFound = QFileInfo(iniPath).isFile();
    // Same reader, section, keys and defaults as the window's start-up.
    const IniFile ini(iniPath);
    const QString section = QStringLiteral("GENERAL");
    s.checkServerIp = ini.ReadString(section, QStringLiteral("vservername_ip"), Defaults::kCheckServerIp);
    s.checkServerName = ini.ReadString(section, QStringLiteral("vservername"), Defaults::kCheckServerName);
    s.vpnServerIp = ini.ReadString(section, QStringLiteral("vovpnserverip"), Defaults::kVpnServerIp);
    s.vpnServerName = ini.ReadString(section, QStringLiteral("vovpnservername"), Defaults::kVpnServerName);
    s.portalName = ini.ReadString(section, QStringLiteral("ApplicationName"), Defaults::kPortalName);
    return s;
}

QString chooseIniPath(const QString &explicitPath, const QString &executablePath)
{
    if (!explicitPath.isEmpty())
        return explicitPath;
    const QString own = TForm_Main::iniPathFor(executablePath);
    if (QFileInfo(own).isFile())
        return own;
    const QString shared = QFileInfo(executablePath).absolutePath() + QStringLiteral("/vpncheckup.INI");
    if (QFileInfo(shared).isFile())
        return shared;
    return own;
}

} // namespace vccl
