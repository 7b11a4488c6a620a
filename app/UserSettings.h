#pragma once

#include <memory>

class QSettings;

// What the window remembers for the user between starts, in Qt's per-user
// settings (an INI file in the user's configuration folder:
// ~/.config/vpncheckup/vpncheckup.ini, %APPDATA%\vpncheckup\vpncheckup.ini).
// Never the settings file beside the program: that one names the portal's
// servers and is only ever read.
class UserSettings
{
public:
    // The organisation and application names the program gives itself, and
    // under which its per-user settings are kept.
    static constexpr const char *kOrganisation = "vpncheckup";
    static constexpr const char *kApplication = "vpncheckup";
    // Gives QCoreApplication those names (the program's main does).
    static void nameApplication();

    // Settings → "Fast checkup (all probes at once)"; off until the user
    // turns it on once.
    static bool fastCheckup();
    static void setFastCheckup(bool on);

private:
    static std::unique_ptr<QSettings> open();
};
