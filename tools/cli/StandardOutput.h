#pragma once

#include <QByteArray>
#include <QString>

namespace commandline {

// The program's stdout. Each write is flushed at once, so a line shows as
// its probe ends. stdio buffers: a full disk or a closed device first shows
// as a failed flush, so both are checked; the first failure is kept and
// every later write is dropped, leaving what was written whole.
bool writeOut(const QByteArray &bytes);

// The first failed write's system text; empty while every write succeeded.
QString standardOutputError();

} // namespace commandline
