#pragma once

#include <QString>

namespace commandline {

constexpr const char *kPasswordVariable = "VPNCHECKUP_PROXY_PASSWORD";

// The proxy password: from VPNCHECKUP_PROXY_PASSWORD when it is set (an
// empty value is an empty password), else asked on the terminal with echo
// off. Never from argv, where every user of the machine could read it in
// /proc. The variable's bytes are overwritten in place before it is removed
// (else /proc/PID/environ keeps showing them), and the process is made
// non-dumpable (no core file, no ptrace by the same user) before the secret
// is read. False with *error when neither is available.
bool obtainProxyPassword(const QString &user, QString *password, QString *error);

} // namespace commandline
