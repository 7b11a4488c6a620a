#include "PasswordSource.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace vccl {

namespace {

int g_ttyFd = -1;
termios g_saved {};

void restoreAndReraise(int signal)
{
    ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    [[maybe_unused]] const ssize_t n = ::write(g_ttyFd, "\n", 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

} // namespace

bool readPasswordFromTerminal(const QString &prompt, QString *password)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    termios saved {};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return false;
    }
    g_ttyFd = fd;
    g_saved = saved;
    struct sigaction action {}, oldInt {}, oldTerm {}, oldHup {};
    action.sa_handler = restoreAndReraise;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt);
    ::sigaction(SIGTERM, &action, &oldTerm);
    ::sigaction(SIGHUP, &action, &oldHup);

    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    // The prompt only after echo is off: whatever is typed once it shows stays unseen.
    const QByteArray promptBytes = prompt.toUtf8();
    [[maybe_unused]] ssize_t n = ::write(fd, promptBytes.constData(), size_t(promptBytes.size()));

    QByteArray line;
    bool ended = false;
    char c = 0;
    // Canonical mode hands over a whole line; the cap keeps a runaway paste bounded.
    while (line.size() < 4096) {
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n') {
            ended = got > 0 || !line.isEmpty();
            break;
        }
        line += c;
    }

    ::tcsetattr(fd, TCSAFLUSH, &saved);
    n = ::write(fd, "\n", 1);
    ::sigaction(SIGINT, &oldInt, nullptr);
    ::sigaction(SIGTERM, &oldTerm, nullptr);
    ::sigaction(SIGHUP, &oldHup, nullptr);
    g_ttyFd = -1;
    ::close(fd);
    if (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    line.fill('\0');
    return ended;
}

bool obtainProxyPassword(const QString &user, QString *password, QString *error)
{
    if (qEnvironmentVariableIsSet(kPasswordVariable)) {
        *password = qEnvironmentVariable(kPasswordVariable);
        // Nothing this process might start later needs to inherit it.
        qunsetenv(kPasswordVariable);
        return true;
    }
    if (readPasswordFromTerminal(QStringLiteral("Proxy password for %1: ").arg(user), password))
        return true;
    *error = QStringLiteral("--proxy-user needs a password: set %1 or run on a terminal")
                 .arg(QLatin1String(kPasswordVariable));
    return false;
}

} // namespace vccl
