#pragma once

// The system's error numbers as the components hand them out: errno
// constants on Linux and on Windows (see SystemSockets.h), with their names.

#include <QString>
#include <QtGlobal>

#include <cerrno>

#ifdef Q_OS_WIN
// Windows' errno.h has no name for this one; Winsock's number stands in.
#ifndef EHOSTDOWN
#define EHOSTDOWN 10064
#endif
#endif

namespace netio::sys {

// Plain-text description and symbolic name ("ECONNREFUSED") of an errno
// constant; a number without a known name reads "errno N".
QString errorText(int error);
QString errorName(int error);

} // namespace netio::sys
