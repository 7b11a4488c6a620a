#include "common/LocaleFormat.h"

namespace LocaleFormat {

QString longTimeFormat(const QLocale &locale)
{
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        if (c == u'\'') {
            quoted = !quoted; // '' inside or outside quotes toggles twice: a literal quote
        } else if (!quoted && c == u't') {
            while (i + 1 < format.size() && format.at(i + 1) == u't')
                ++i;
            // The zone stands apart from the time by one blank, before or after it.
            if (out.endsWith(u' '))
                out.chop(1);
            else if (i + 1 < format.size() && format.at(i + 1) == u' ')
                ++i;
            continue;
        }
        out += c;
    }
    out.replace(QStringLiteral("()"), QString()); // "H:mm:ss (t)" in Persian
    return out.trimmed();
}

QString dateTime(const QDateTime &value, const QLocale &locale)
{
    const QString date = locale.toString(value.date(), QLocale::ShortFormat);
    const QTime time = value.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return date;
    return date + u' ' + locale.toString(time, longTimeFormat(locale));
}

QString plainDecimal(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    return text;
}

} // namespace LocaleFormat
