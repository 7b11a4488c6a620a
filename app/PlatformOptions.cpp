#include "app/PlatformOptions.h"

#include <QByteArray>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace PlatformOptions {

#ifdef Q_OS_WIN

namespace {

bool runsUnderWine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

void chooseFontEngine(int argc, char *argv[])
{
    if (!runsUnderWine())
        return;
    static QByteArray withFreeType("windows:fontengine=freetype");
    // "-platform NAME" wins over QT_QPA_PLATFORM, as in Qt itself.
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0) {
            if (qstrcmp(argv[i + 1], "windows") == 0)
                argv[i + 1] = withFreeType.data();
            return;
        }
    }
    const QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    if (chosen.isEmpty() || chosen == "windows")
        qputenv("QT_QPA_PLATFORM", withFreeType);
}

#else

void chooseFontEngine(int, char *[]) {}

#endif

} // namespace PlatformOptions
