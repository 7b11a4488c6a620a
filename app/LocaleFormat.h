#pragma once

#include <QDateTime>
#include <QLocale>

namespace LocaleFormat {

// The user's short date, one blank and the long time; only the date when the
// time of day is exactly 00:00:00. The long time is the locale's long format
// without the time-zone name, which the system's own long time does not show.
QString dateTime(const QDateTime &value, const QLocale &locale);

} // namespace LocaleFormat
