#include "ServerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

#include "io/IniFile.h"

ServerSettings ServerSettings::read(const QString &iniPath, QString *error)
{
    ServerSettings s;
    const IniFile ini(iniPath);
    // A file that is there but cannot be decoded must not turn into the
    // built-in documentation defaults: nothing is probed by mistake.
    if (!ini.isValid()) {
        if (error)
            *error = QStringLiteral("Cannot read the settings file %1: %2").arg(iniPath, ini.error());
        s.CheckServerIp = s.CheckServerName = s.VpnServerIp = s.VpnServerName = s.PortalName = QString();
        return s;
    }
    const QString section = QStringLiteral("GENERAL");
    s.CheckServerIp = ini.ReadString(section, QStringLiteral("vservername_ip"), s.CheckServerIp);
    s.CheckServerName = ini.ReadString(section, QStringLiteral("vservername"), s.CheckServerName);
    s.VpnServerIp = ini.ReadString(section, QStringLiteral("vovpnserverip"), s.VpnServerIp);
    s.VpnServerName = ini.ReadString(section, QStringLiteral("vovpnservername"), s.VpnServerName);
    s.PortalName = ini.ReadString(section, QStringLiteral("ApplicationName"), s.PortalName);
    const QString profile = ini.ReadString(section, QStringLiteral("vovpnprofile"), QString()).trimmed();
    if (!profile.isEmpty())
        s.OvpnProfile = QFileInfo(QFileInfo(iniPath).absoluteDir(), profile).absoluteFilePath();
    return s;
}

QString ServerSettings::iniPathFor(const QString &executablePath)
{
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    const qsizetype dot = executablePath.lastIndexOf(u'.');
    if (dot > separator)
        return executablePath.left(dot) + QStringLiteral(".INI");
    return executablePath + QStringLiteral(".INI");
}

QString ServerSettings::titleFor(const QString &executablePath)
{
    const qsizetype separator = std::max(executablePath.lastIndexOf(u'/'), executablePath.lastIndexOf(u'\\'));
    QString name = executablePath.mid(separator + 1);
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot >= 0)
        name = name.left(dot);
    return name + u' ' + Defaults::kVersion;
}
