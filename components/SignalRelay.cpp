#include "components/SignalRelay.h"

#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#ifdef Q_OS_WIN

#include <QMetaObject>

#include <cstdlib>
#include <mutex>
#include <windows.h>

// Windows has no SIGINT/SIGTERM for a console program: Ctrl+C, Ctrl+Break
// and closing the console window call a handler on a thread of their own.
// The handler posts the number to the relay on the user-interface thread.
namespace {

std::mutex g_lock;
SignalRelay *g_relay = nullptr;
std::atomic<int> g_count{0};

BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signal = event == CTRL_C_EVENT ? SIGINT : SIGTERM;
    if (g_count.fetch_add(1) > 0)
        std::_Exit(128 + signal); // the user insists: no more waiting for the cancel path
    std::lock_guard<std::mutex> hold(g_lock);
    SignalRelay *relay = g_relay;
    if (!relay)
        return FALSE;
    // The relay is the call's context: destroyed meanwhile, the call is dropped.
    QMetaObject::invokeMethod(
        relay, [relay, signal] { emit relay->received(signal); }, Qt::QueuedConnection);
    return TRUE;
}

} // namespace

SignalRelay::SignalRelay(QObject *parent) : QObject(parent) {}

SignalRelay::~SignalRelay()
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_relay == this) {
        ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        g_relay = nullptr;
    }
}

bool SignalRelay::install()
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_relay = this;
    }
    return ::SetConsoleCtrlHandler(onConsoleEvent, TRUE) != 0;
}

void SignalRelay::readPipe() {}

#else

#include <fcntl.h>
#include <unistd.h>

namespace {

int g_pipe[2] = {-1, -1};
volatile std::sig_atomic_t g_count = 0;

void onSignal(int signal)
{
    if (g_count > 0)
        ::_exit(128 + signal); // the user insists: no more waiting for the cancel path
    g_count = 1;
    const unsigned char number = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &number, 1);
}

} // namespace

SignalRelay::SignalRelay(QObject *parent) : QObject(parent) {}

SignalRelay::~SignalRelay()
{
    if (m_notifier) {
        // The program is on its way out (its teardown, a sanitizer's leak
        // scan can take a while): a signal from now on ends it at once with
        // 128 + its number, as a second one does, never by the default
        // action, which would read as a crash to whoever waits on it.
        g_count = 1;
        m_notifier.reset();
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
}

bool SignalRelay::install()
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_count = 0;
    m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalRelay::readPipe);

    struct sigaction action
    {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a call that blocks (a write to a stdout whose reader has
    // stopped reading) must return EINTR, or the event loop never gets to
    // read the pipe and the signal is never passed on.
    action.sa_flags = 0;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    return true;
}

void SignalRelay::readPipe()
{
    unsigned char number = 0;
    while (::read(g_pipe[0], &number, 1) == 1)
        emit received(number);
}

#endif
