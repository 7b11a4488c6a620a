#include "PasswordSource.h"

#include "net/SecretWipe.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace vccl {

namespace {

int g_ttyFd = -1;
termios g_saved{};
termios g_quiet{};

void restoreAndReraise(int signal)
{
    ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    [[maybe_unused]] const ssize_t n = ::write(g_ttyFd, "\n", 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Ctrl-Z at the prompt: the shell gets its terminal back as it was, and the
// prompt's settings return with SIGCONT (readpassphrase(3) does the same).
void suspendWithTerminalRestored(int signal)
{
    const int savedErrno = errno;
    ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_saved);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal); // stops here until SIGCONT
    struct sigaction again
    {};
    again.sa_handler = suspendWithTerminalRestored;
    sigemptyset(&again.sa_mask);
    ::sigaction(signal, &again, nullptr);
    ::tcsetattr(g_ttyFd, TCSAFLUSH, &g_quiet);
    errno = savedErrno;
}

// A process that holds a secret cannot be attached to by another user's
// debugger or leave it in a core file.
void holdSecret()
{
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

} // namespace

bool readPasswordFromTerminal(const QString &prompt, QString *password)
{
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    termios saved{};
    if (::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        return false;
    }
    g_ttyFd = fd;
    g_saved = saved;
    termios quiet = saved;
    quiet.c_lflag &= ~tcflag_t(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    g_quiet = quiet;
    // Every signal that ends or stops the program from the keyboard or the
    // session gives the terminal back as it was.
    constexpr int kEnding[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    constexpr int kStopping[] = {SIGTSTP, SIGTTIN, SIGTTOU};
    struct sigaction ending
    {
    }, stopping{}, old[std::size(kEnding) + std::size(kStopping)]{};
    ending.sa_handler = restoreAndReraise;
    sigemptyset(&ending.sa_mask);
    stopping.sa_handler = suspendWithTerminalRestored;
    sigemptyset(&stopping.sa_mask);
    for (size_t i = 0; i < std::size(kEnding); ++i)
        ::sigaction(kEnding[i], &ending, &old[i]);
    for (size_t i = 0; i < std::size(kStopping); ++i)
        ::sigaction(kStopping[i], &stopping, &old[std::size(kEnding) + i]);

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
    for (size_t i = 0; i < std::size(kEnding); ++i)
        ::sigaction(kEnding[i], &old[i], nullptr);
    for (size_t i = 0; i < std::size(kStopping); ++i)
        ::sigaction(kStopping[i], &old[std::size(kEnding) + i], nullptr);
    g_ttyFd = -1;
    ::close(fd);
    if (line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromUtf8(line);
    SecretWipe::wipe(line);
    return ended;
}

bool obtainProxyPassword(const QString &user, QString *password, QString *error)
{
    if (char *value = ::getenv(kPasswordVariable)) {
        holdSecret();
        *password = QString::fromLocal8Bit(value);
        // The bytes stand in the block that /proc/PID/environ shows for the
        // whole life of the process; unsetenv(3) only drops the pointer.
        SecretWipe::wipeBytes(value, std::strlen(value));
        // Nothing this process might start later needs to inherit it.
        ::unsetenv(kPasswordVariable);
        return true;
    }
    holdSecret();
    if (readPasswordFromTerminal(QStringLiteral("Proxy password for %1: ").arg(user), password))
        return true;
    *error = QStringLiteral("--proxy-user needs a password: set %1 or run on a terminal")
                 .arg(QLatin1String(kPasswordVariable));
    return false;
}

} // namespace vccl
