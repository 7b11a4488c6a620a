// The part of the command line that needs Qt Gui: the report's document and
// its RTF. Built as a module on Linux (loaded only for --report), linked in
// on Windows.
#include <QFont>
#include <QGuiApplication>
#include <QTextDocument>

#include "common/ReportText.h"
#include "rtf/ReportDocument.h"
#include "rtf/RtfFile.h"
#include "tools/cli/RtfReportModule.h"

extern "C" VPNCHECKUP_RTFREPORT_EXPORT QCoreApplication *vpncheckupReportApplication(int &argc, char **argv)
{
    return new QGuiApplication(argc, argv);
}

extern "C" VPNCHECKUP_RTFREPORT_EXPORT bool vpncheckupSaveRtf(const QString &text, const QString &path, QString *error)
{
    QTextDocument document;
    document.setDefaultFont(QFont(ReportText::kFontFamily, ReportText::kPointSize));
    // The same document as the report window's: the rules' rows as a table.
    ReportDocument::fill(document, text.split(u'\n'));
    return RtfFile::save(document, path, error);
}
