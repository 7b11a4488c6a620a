#pragma once

#include <string>

// Windows evaluates proxy auto-config scripts itself: WinHTTP fetches the
// script (from a URL, or by auto-detection, which is WPAD by DHCP and DNS)
// and runs it outside this process. This asks it for one URL's proxy and
// turns its answer into a PAC answer ("PROXY host:port; DIRECT"). Plain
// Win32, no Qt, so that it builds and is checked on its own.
namespace WinHttpProxy {

struct Answer
{
    bool ok = false;
    std::string pacAnswer; // as FindProxyForURL would have answered
    std::string error;     // why there is none, with WinHTTP's error number
};

// `configUrl` empty: auto-detection. `waitMs` bounds each of WinHTTP's
// steps (resolve, connect, send, receive); a cancel closes the session from
// another thread, which ends the call.
Answer proxyFor(const std::wstring &url, const std::wstring &configUrl, int waitMs);

} // namespace WinHttpProxy
