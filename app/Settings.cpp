#include "Settings.h"

#include "io/IniFile.h"

ServerSettings ServerSettings::read(const QString &iniPath)
{
    ServerSettings s;
    const IniFile ini(iniPath);
    const QString section = QStringLiteral("GENERAL");
    s.CheckServerIp = ini.ReadString(section, QStringLiteral("vservername_ip"), s.CheckServerIp);
    s.CheckServerName = ini.ReadString(section, QStringLiteral("vservername"), s.CheckServerName);
    s.VpnServerIp = ini.ReadString(section, QStringLiteral("vovpnserverip"), s.VpnServerIp);
    s.VpnServerName = ini.ReadString(section, QStringLiteral("vovpnservername"), s.VpnServerName);
    s.PortalName = ini.ReadString(section, QStringLiteral("ApplicationName"), s.PortalName);
    return s;
}
