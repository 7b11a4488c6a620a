#pragma once

#include <QString>

namespace vccl {

constexpr const char *kPasswordVariable = "VPNCHECKUP_PROXY_PASSWORD";

// The proxy password: from VPNCHECKUP_PROXY_PASSWORD when it is set (an
// empty value is an empty password), else asked on the controlling terminal
// with echo off. Never from argv, where every user of the machine could read
// it in /proc. False with *error when neither is available.
bool obtainProxyPassword(const QString &user, QString *password, QString *error);

// Reads one line from /dev/tty after writing `prompt` there, with echo off;
// the terminal's settings come back also when Ctrl-C ends the program while
// it waits.
bool readPasswordFromTerminal(const QString &prompt, QString *password);

} // namespace vccl
