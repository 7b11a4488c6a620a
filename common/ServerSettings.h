#pragma once

#include <QString>

// Built-in defaults: documentation names and addresses. Real deployments
// ship an INI file beside the executable.
namespace Defaults {
inline const QString kCheckServerIp = QStringLiteral("192.0.2.10");
inline const QString kCheckServerName = QStringLiteral("check.example.net");
inline const QString kVpnServerIp = QStringLiteral("192.0.2.20");
inline const QString kVpnServerName = QStringLiteral("vpn.example.net");
inline const QString kPortalName = QStringLiteral("Velorna");
inline const QString kVersion = QStringLiteral("V1.1.3");
} // namespace Defaults

// The five server settings, read once at start-up from the INI file: the
// section "GENERAL", each key with its built-in default as the fallback.
struct ServerSettings
{
    QString CheckServerIp = Defaults::kCheckServerIp;
    QString CheckServerName = Defaults::kCheckServerName;
    QString VpnServerIp = Defaults::kVpnServerIp;
    QString VpnServerName = Defaults::kVpnServerName;
    QString PortalName = Defaults::kPortalName;
    // The OpenVPN client profile the gateway probes start with
    // (`vovpnprofile=`): absolute, a relative value taken from the INI's
    // folder; empty: none.
    QString OvpnProfile;

    // A missing file or key gives the default. A file that cannot be decoded
    // gives five empty values and its reason in *error.
    static ServerSettings read(const QString &iniPath, QString *error = nullptr);

    // The INI beside an executable: everything from the last "." after the
    // last separator becomes ".INI" (".INI" is appended when there is none).
    static QString iniPathFor(const QString &executablePath);
    // The window title: the executable's name without extension and the version.
    static QString titleFor(const QString &executablePath);
};
