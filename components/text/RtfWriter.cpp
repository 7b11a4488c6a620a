// Stub: replaced by the real writer.
#include "RtfWriter.h"
#include <QTextDocument>
QByteArray RtfWriter::write(const QTextDocument &) { return {}; }
