#include "tools/cli/ReportWriter.h"

#include "tools/cli/RtfReportModule.h"

#ifdef VPNCHECKUP_RTFREPORT_LOADED
#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#endif

namespace ReportWriter {

#ifdef VPNCHECKUP_RTFREPORT_LOADED
namespace {

using ApplicationFn = QCoreApplication *(*)(int &, char **);
using SaveFn = bool (*)(const QString &, const QString &, QString *);

struct Module
{
    ApplicationFn application = nullptr;
    SaveFn save = nullptr;
    QString error;
};

// Beside the real program once installed (/usr/bin holds a link to it),
// else where the build put it.
Module &module()
{
    static Module loaded = [] {
        Module m;
        const QString name = QStringLiteral("libvpncheckup-rtfreport.so");
        const QString beside = QDir(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath()).filePath(name);
        QLibrary library(QFileInfo::exists(beside) ? beside : QStringLiteral(VPNCHECKUP_RTFREPORT_BUILT));
        if (!library.load()) {
            m.error = QStringLiteral("the report writer cannot be loaded: ") + library.errorString();
            return m;
        }
        m.application = reinterpret_cast<ApplicationFn>(library.resolve("vpncheckupReportApplication"));
        m.save = reinterpret_cast<SaveFn>(library.resolve("vpncheckupSaveRtf"));
        if (!m.application || !m.save)
            m.error = QStringLiteral("the report writer %1 lacks its entry points").arg(library.fileName());
        // Never unloaded: the application object it made lives until the end.
        return m;
    }();
    return loaded;
}

} // namespace
#endif

std::unique_ptr<QCoreApplication> application(int &argc, char **argv, bool forReport, QString *error)
{
    if (!forReport)
        return std::make_unique<QCoreApplication>(argc, argv);
#ifdef VPNCHECKUP_RTFREPORT_LOADED
    Module &m = module();
    if (!m.error.isEmpty()) {
        *error = m.error;
        return nullptr;
    }
    return std::unique_ptr<QCoreApplication>(m.application(argc, argv));
#else
    Q_UNUSED(error);
    return std::unique_ptr<QCoreApplication>(vpncheckupReportApplication(argc, argv));
#endif
}

bool saveRtf(const QString &text, const QString &path, QString *error)
{
#ifdef VPNCHECKUP_RTFREPORT_LOADED
    Module &m = module();
    if (!m.error.isEmpty()) {
        *error = m.error;
        return false;
    }
    return m.save(text, path, error);
#else
    return vpncheckupSaveRtf(text, path, error);
#endif
}

} // namespace ReportWriter
