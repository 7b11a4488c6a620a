#pragma once

#include <QByteArray>
#include <QTest>

#ifdef Q_OS_WIN
// Winsock before windows.h, for the tests that use sockets too.
#include <winsock2.h>
// windows.h after it.
#include <windows.h>
#endif

// A case that cannot run here for want of a peer or a privilege (root,
// namespaces, openvpn, squid, chrony, LibreOffice, raw ICMP, port 123)
// skips on a developer's machine. CI has every one of them, so under
// CI=true the same want fails the case: a lost package or a lost privilege
// must not turn a suite green by skipping it.
//
//     if (!TestNetwork::isRoot())
//         VC_REQUIRE_SKIP("network namespaces need root");
//
// Like QSKIP and QFAIL it returns from the test function.
namespace TestRequirements {

inline bool underCi()
{
    return qgetenv("CI").trimmed().toLower() == "true";
}

// A Windows program running under Wine, whose sockets sit on Linux's: a
// few outcomes differ from a real Windows there, and the cases say which.
inline bool underWine()
{
#ifdef Q_OS_WIN
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
#else
    return false;
#endif
}

} // namespace TestRequirements

#define VC_REQUIRE_SKIP(reason)                                                                                        \
    do {                                                                                                               \
        if (TestRequirements::underCi())                                                                               \
            QFAIL(QByteArray(QByteArray("CI=true, and this case cannot run: ") + (reason)).constData());               \
        QSKIP(reason);                                                                                                 \
    } while (false)
