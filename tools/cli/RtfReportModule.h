#pragma once

#include <QCoreApplication>
#include <QString>

// The report module's two entry points, looked up by name when it is loaded.
#ifdef VPNCHECKUP_RTFREPORT_MODULE
#define VPNCHECKUP_RTFREPORT_EXPORT Q_DECL_EXPORT
#else
#define VPNCHECKUP_RTFREPORT_EXPORT
#endif

extern "C" VPNCHECKUP_RTFREPORT_EXPORT QCoreApplication *vpncheckupReportApplication(int &argc, char **argv);
extern "C" VPNCHECKUP_RTFREPORT_EXPORT bool vpncheckupSaveRtf(const QString &text, const QString &path, QString *error);
