#pragma once

#include <QCoreApplication>
#include <QString>
#include <memory>

// The RTF report of the command line, and the Qt Gui it needs (fonts for
// the document, on the offscreen platform). Only a run with --report loads
// Qt Gui: on Linux the writer is a module of its own
// (libvpncheckup-rtfreport.so beside the program), loaded when asked, so
// every other run starts with Qt Core and Qt Network alone. Windows links it
// in.
namespace ReportWriter {

// The application object: a QGuiApplication from the module when a report
// will be written, else a QCoreApplication. Null, with `error`, when the
// module cannot be loaded.
std::unique_ptr<QCoreApplication> application(int &argc, char **argv, bool forReport, QString *error);

// The report's text in the report window's font, saved atomically as RTF.
bool saveRtf(const QString &text, const QString &path, QString *error);

} // namespace ReportWriter
