#pragma once

#include <QStringView>
#include <QtGlobal>
#include <optional>

// A port number as people type it: decimal digits only (leading zeros
// allowed; no sign, blank or other base), value from `lowest` to 65535.
// lowest is 0 where "any port" is meaningful (a local port), 1 where a
// peer's port is meant.
namespace PortNumber {

std::optional<quint16> parse(QStringView text, quint16 lowest = 1);

} // namespace PortNumber
