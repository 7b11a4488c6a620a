#pragma once

#include <QString>

namespace commandline {

// A threshold range of the Monitoring Plugins development guidelines, here
// in milliseconds of packet time:
//   10      alert below 0 or above 10
//   10:     alert below 10
//   ~:10    alert above 10 (no lower end)
//   10:20   alert outside 10 to 20
//   @10:20  alert inside 10 to 20 (ends included)
// An unset range never alerts.
struct PluginRange
{
    bool set = false;
    double start = 0;    // -infinity after "~"
    double end = 0;      // +infinity when nothing follows ":"
    bool inside = false; // "@": alert inside the range instead of outside
    QString text;        // as given, for the performance data

    // False with a one-line *error (naming `option`) for anything that is
    // not such a range, or whose start lies above its end.
    static bool parse(const QString &option, const QString &text, PluginRange *range, QString *error);

    bool alerts(double value) const;
    // Why `value` alerts, for the status line: "above 10 ms", "below 10 ms",
    // "inside 10:20 ms".
    QString breach(double value) const;
};

// Whether a warning range comes before the critical one: every value that is
// critical must also warn. For two ranges of the same kind (both outside or
// both inside alerts) that is checked; mixed kinds are taken as given.
bool warningWithinCritical(const PluginRange &warning, const PluginRange &critical);

// Milliseconds (or seconds) as plugin output writes them: up to three
// decimals, no exponent, no trailing zeros ("3.2", "10").
QString pluginNumber(double value);

} // namespace commandline
