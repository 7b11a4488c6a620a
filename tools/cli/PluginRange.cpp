/*
 * Turns the text of an alert range into bounds, tests measured times against them and words the
 * breach for the status line. parse() keeps the original text beside the bounds because breach()
 * quotes it; breach() expects a value for which alerts() returned true.
 */
#include "tools/cli/PluginRange.h"

#include "common/LocaleFormat.h"

#include <cmath>
#include <limits>

namespace commandline {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Plain decimal only: no "inf", "nan", exponent or hexadecimal, which
// QString::toDouble would take.
bool readNumber(const QString &text, double *value)
{
    if (text.isEmpty())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c.isDigit() && c.unicode() < 0x80) && c != u'.' && !(c == u'-' && i == 0))
            return false;
    }
    bool ok = false;
    *value = text.toDouble(&ok);
    return ok && std::isfinite(*value);
}

} // namespace

bool PluginRange::parse(const QString &option, const QString &text, PluginRange *range, QString *error)
{
    const auto refuse = [&] {
        *error = QStringLiteral("%1: \"%2\" is not a number of milliseconds or a range (10, 10:, ~:10, 10:20, "
                                "@10:20)")
                     .arg(option, text);
        return false;
    };
    // Filled locally, so a refused text leaves *range untouched.
    PluginRange r;
    r.set = true;
    r.text = text;
    QString rest = text;
    if (rest.startsWith(u'@')) {
        r.inside = true;
        rest.remove(0, 1);
    }
    const qsizetype colon = rest.indexOf(u':');
    if (colon < 0) {
        // "10" is "0:10".
        if (!readNumber(rest, &r.end))
            return refuse();
    } else {
        const QString left = rest.left(colon);
        const QString right = rest.mid(colon + 1);
        if (left == u"~")
            r.start = -kInfinity;
        else if (!left.isEmpty() && !readNumber(left, &r.start))
            return refuse();
        if (right.isEmpty())
            r.end = kInfinity;
        else if (!readNumber(right, &r.end))
            return refuse();
    }
    // Catches "20:10", and also a bare "-5", which reads as 0:-5.
    if (r.start > r.end)
        return refuse();
    *range = r;
    return true;
}

bool PluginRange::alerts(double value) const
{
    if (!set)
        return false;
    // Both ends belong to the range: 20 is quiet for 10:20 but alerts for @10:20.
    const bool within = value >= start && value <= end;
    return inside ? within : !within;
}

QString PluginRange::breach(double value) const
{
    // Drops the leading "@" and keeps the user's own spelling of the bounds.
    if (inside)
        return QStringLiteral("inside %1 ms").arg(text.mid(1));
    if (value < start)
        return QStringLiteral("below %1 ms").arg(pluginNumber(start));
    return QStringLiteral("above %1 ms").arg(pluginNumber(end));
}

bool warningWithinCritical(const PluginRange &warning, const PluginRange &critical)
{
    // An unset range, or one of each kind, has no nesting to check and is accepted.
    if (!warning.set || !critical.set || warning.inside != critical.inside)
        return true;
    // Outside alerts: the warning's quiet range lies within the critical one.
    // Inside alerts: the critical range lies within the warning's.
    if (!warning.inside)
        return warning.start >= critical.start && warning.end <= critical.end;
    // Warning @10:30 with critical @15:20 gives true.
    return warning.start <= critical.start && warning.end >= critical.end;
}

QString pluginNumber(double value)
{
    return LocaleFormat::plainDecimal(value, 3);
}

} // namespace commandline
