#pragma once

#include <QDateTime>
#include <QLocale>

namespace LocaleFormat {

// The locale's long time format without the time-zone field: a regional
// "long time" means hours, minutes and seconds, and Qt's long format appends
// the zone.
QString longTimeFormat(const QLocale &locale);

// The user's short date, one blank and the long time; only the date when the
// time of day is 00:00:00 to the second.
QString dateTime(const QDateTime &value, const QLocale &locale);

// A number for machines, the same in every locale: plain decimal with at
// most `decimals` places, no exponent, no trailing zeros ("3.2", "10").
QString plainDecimal(double value, int decimals);

} // namespace LocaleFormat
