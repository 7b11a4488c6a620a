#include "app/UserSettings.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

const QString kFastCheckupKey = QStringLiteral("window/fastcheckup");

} // namespace

void UserSettings::nameApplication()
{
    QCoreApplication::setOrganizationName(QLatin1String(kOrganisation));
    QCoreApplication::setApplicationName(QLatin1String(kApplication));
}

// The INI format on every platform, the registry on none: the same file
// layout everywhere, and QSettings::setPath moves it (tests do).
std::unique_ptr<QSettings> UserSettings::open()
{
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganisation),
                                       QLatin1String(kApplication));
}

bool UserSettings::fastCheckup()
{
    return open()->value(kFastCheckupKey, false).toBool();
}

void UserSettings::setFastCheckup(bool on)
{
    const auto settings = open();
    settings->setValue(kFastCheckupKey, on);
    settings->sync();
}
