#pragma once

#include "tools/checkserver/CheckServer.h"

#include <QStringList>
#include <optional>

namespace checkserver {

// "80,1194, 500" → {80, 1194, 500}; an empty text is an empty list. Port 0
// asks the system for a free port. Returns nothing and sets *error for a
// malformed list (not a number, out of range, listed twice).
std::optional<QList<quint16>> parsePortList(const QString &text, QString *error);

enum class OptionsOutcome { Run, ExitOk, ExitUsage };

// Parses the command line into *config. Prints --help and --version
// itself (ExitOk); writes a usage error to *error (ExitUsage).
OptionsOutcome parseOptions(const QStringList &arguments, ServerConfig *config, QString *error);

} // namespace checkserver
