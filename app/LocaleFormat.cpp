#include "LocaleFormat.h"

#include <QRegularExpression>

namespace LocaleFormat {

QString dateTime(const QDateTime &value, const QLocale &locale)
{
    const QString date = locale.toString(value.date(), QLocale::ShortFormat);
    const QTime time = value.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt+\\b\\s*"));
    QString format = locale.timeFormat(QLocale::LongFormat);
    format.replace(zone, QStringLiteral(" "));
    return date + u' ' + locale.toString(time, format.trimmed());
}

} // namespace LocaleFormat
