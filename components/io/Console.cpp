#include "components/io/Console.h"

#include "codec/SecretWipe.h"

#include <QByteArray>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <iterator>

#ifdef Q_OS_WIN
#include <string>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace Console {

#ifdef Q_OS_WIN

void holdSecret()
{
    // Windows keeps other (non-administrator) users out of this process by
    // default and writes no core file: nothing to switch off.
}

bool stdoutIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool readLineWithoutEcho(const QString &prompt, QString *line)
{
    // The console itself, also when standard input and output are redirected.
    const HANDLE in = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (in == INVALID_HANDLE_VALUE)
        return false;
    const HANDLE out = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD saved = 0;
    if (!::GetConsoleMode(in, &saved)) {
        ::CloseHandle(in);
        if (out != INVALID_HANDLE_VALUE)
            ::CloseHandle(out);
        return false;
    }
    ::SetConsoleMode(in, (saved | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    const auto write = [out](const QString &text) {
        DWORD written = 0;
        if (out != INVALID_HANDLE_VALUE)
            ::WriteConsoleW(out, reinterpret_cast<const wchar_t *>(text.utf16()), DWORD(text.size()), &written,
                            nullptr);
    };
    // The prompt only after echo is off: whatever is typed once it shows stays unseen.
    write(prompt);
    wchar_t buffer[4096];
    DWORD got = 0;
    const bool read = ::ReadConsoleW(in, buffer, DWORD(std::size(buffer)), &got, nullptr) != 0;
    ::SetConsoleMode(in, saved);
    write(QStringLiteral("\n"));
    ::CloseHandle(in);
    if (out != INVALID_HANDLE_VALUE)
        ::CloseHandle(out);
    QString text = QString::fromWCharArray(buffer, read ? int(got) : 0);
    SecretWipe::wipeBytes(buffer, sizeof buffer);
    const bool ended = read && text.contains(u'\n');
    while (text.endsWith(u'\n') || text.endsWith(u'\r'))
        text.chop(1);
    *line = text;
    SecretWipe::wipe(text);
    return ended || !line->isEmpty();
}

bool takeSecretVariable(const char *name, QString *value)
{
    const std::wstring wideName = QString::fromLatin1(name).toStdWString();
    const DWORD size = ::GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0)
        return false; // not set (an empty value still needs its NUL)
    std::wstring text(size, L'\0');
    const DWORD got = ::GetEnvironmentVariableW(wideName.c_str(), text.data(), size);
    *value = QString::fromWCharArray(text.c_str(), int(got));
    SecretWipe::wipeBytes(text.data(), text.size() * sizeof(wchar_t));
    // Nothing this process might start later needs to inherit it; the C
    // runtime's copy goes too.
    ::SetEnvironmentVariableW(wideName.c_str(), nullptr);
    ::_putenv_s(name, "");
    return true;
}

#else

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

} // namespace

void holdSecret()
{
#if defined(__linux__)
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

bool stdoutIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

bool readLineWithoutEcho(const QString &prompt, QString *password)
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

bool takeSecretVariable(const char *name, QString *value)
{
    char *bytes = ::getenv(name);
    if (!bytes)
        return false;
    *value = QString::fromLocal8Bit(bytes);
    // The bytes stand in the block that /proc/PID/environ shows for the
    // whole life of the process; unsetenv(3) only drops the pointer.
    SecretWipe::wipeBytes(bytes, std::strlen(bytes));
    // Nothing this process might start later needs to inherit it.
    ::unsetenv(name);
    return true;
}

#endif

} // namespace Console
