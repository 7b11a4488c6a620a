/*
 * Tries the environment variable first and the terminal prompt second; *error is written only when
 * both fail.
 */
#include "tools/cli/PasswordSource.h"

#include "components/io/Console.h"

namespace commandline {

bool obtainProxyPassword(const QString &user, QString *password, QString *error)
{
    Console::holdSecret();
    if (Console::takeSecretVariable(kPasswordVariable, password))
        return true;
    // Reached only when the variable yielded no password, so a set variable suppresses the prompt.
    if (Console::readLineWithoutEcho(QStringLiteral("Proxy password for %1: ").arg(user), password))
        return true;
    *error = QStringLiteral("--proxy-user needs a password: set %1 or run on a terminal")
                 .arg(QLatin1String(kPasswordVariable));
    return false;
}

} // namespace commandline
