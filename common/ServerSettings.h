#pragma once

#include <QString>
#include <QStringList>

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
    // The NTP host field's start value and the command line's default NTP
    // host (`vntphost=`); empty: the built-in default.
    QString NtpHost;
    // What the file gave: false when it is missing, or when neither the
    // server's name key nor its address key is there, so the value above is
    // the built-in example. A key with an empty value counts as given.
    bool iniFound = true;
    bool vpnServerGiven = true;
    bool checkServerGiven = true;

    // Why a checkup cannot start with these settings, read from `iniPath`:
    // the file is missing, or a server it probes is not set (the VPN server
    // for the standard checkup and the gateway probes, the check server for
    // the full checkup). Empty when it can start.
    QString missingFor(bool needsVpnServer, bool needsCheckServer, const QString &iniPath) const;

    // A missing file or key gives the default. A file that cannot be opened
    // or decoded gives five empty values and its reason in *error. What the
    // program does not know (a section, a key) or a value of the wrong kind
    // (an address that is no dotted IPv4 address) is named in *warnings; the
    // value is used as written all the same. An unknown key is named with its
    // line and the nearest known key, when one is close.
    static ServerSettings read(const QString &iniPath, QString *error = nullptr, QStringList *warnings = nullptr);

    // The settings file for `wantedPath` whatever the case of its name
    // (".INI", ".ini", "Vpncheckup.Ini"): the exact name when it is there,
    // else the first file of its folder whose name matches without regard to
    // case; `wantedPath` when none does. Two or more such files are named in
    // *warnings with the one that is read.
    static QString locateIni(const QString &wantedPath, QStringList *warnings = nullptr);

    // The INI beside an executable: everything from the last "." after the
    // last separator becomes ".INI" (".INI" is appended when there is none).
    static QString iniPathFor(const QString &executablePath);
    // The window title: the executable's name without extension and the version.
    static QString titleFor(const QString &executablePath);
    // The known key nearest to `key` (case-insensitive edit distance of at
    // most kMaxSuggestDistance); empty when none is that near.
    static constexpr int kMaxSuggestDistance = 3;
    static QString nearestKey(const QString &key);
};
