#include "sysproxy/WinHttpProxy.h"

#include <windows.h>
#include <winhttp.h>

#include <vector>

namespace WinHttpProxy {

namespace {

std::string narrow(const wchar_t *text)
{
    if (!text)
        return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1)
        return {};
    std::vector<char> out(size_t(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return std::string(out.data());
}

// WinHTTP's list ("host:port;host2:port", entries may carry "http=") as a
// PAC answer.
std::string pacAnswerOf(const std::string &list)
{
    std::string out;
    size_t at = 0;
    while (at <= list.size()) {
        size_t end = list.find_first_of("; ", at);
        if (end == std::string::npos)
            end = list.size();
        std::string entry = list.substr(at, end - at);
        const size_t equals = entry.find('=');
        if (equals != std::string::npos)
            entry = entry.substr(equals + 1);
        if (!entry.empty())
            out += (out.empty() ? "" : "; ") + std::string("PROXY ") + entry;
        at = end + 1;
    }
    return out.empty() ? std::string("DIRECT") : out;
}

std::string errorText(DWORD code)
{
    const char *what = "WinHTTP could not tell the proxy";
    switch (code) {
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
        what = "no proxy auto-config file was found by auto-detection (WPAD)";
        break;
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
        what = "the proxy auto-config file could not be downloaded";
        break;
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
        what = "the proxy auto-config script failed to run";
        break;
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
        what = "WinHTTP takes proxy auto-config files from http and https URLs only";
        break;
    case ERROR_WINHTTP_TIMEOUT:
        what = "the proxy auto-config file did not come in time";
        break;
    case ERROR_WINHTTP_OPERATION_CANCELLED:
        what = "the look-up was cancelled";
        break;
    default:
        break;
    }
    return std::string(what) + " (WinHTTP error " + std::to_string(code) + ")";
}

} // namespace

Answer proxyFor(const std::wstring &url, const std::wstring &configUrl, int waitMs)
{
    Answer out;
    HINTERNET session = ::WinHttpOpen(L"vpncheckup", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    if (!session) {
        out.error = errorText(::GetLastError());
        return out;
    }
    ::WinHttpSetTimeouts(session, waitMs, waitMs, waitMs, waitMs);
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (configUrl.empty()) {
        options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    } else {
        options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = configUrl.c_str();
    }
    // The user's Windows logon never goes to the server of a PAC file.
    options.fAutoLogonIfChallenged = FALSE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
        out.error = errorText(::GetLastError());
        ::WinHttpCloseHandle(session);
        return out;
    }
    if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
        out.pacAnswer = pacAnswerOf(narrow(info.lpszProxy));
    else
        out.pacAnswer = "DIRECT";
    out.ok = true;
    if (info.lpszProxy)
        ::GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass)
        ::GlobalFree(info.lpszProxyBypass);
    ::WinHttpCloseHandle(session);
    return out;
}

} // namespace WinHttpProxy
