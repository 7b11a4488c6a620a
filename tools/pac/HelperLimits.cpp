#include "tools/pac/HelperLimits.h"

#include "codec/PacFrame.h"

#include <csignal>
#include <cstdlib>
#include <exception>
#include <new>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VPNCHECKUP_PAC_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VPNCHECKUP_PAC_SANITIZED 1
#endif
#endif

namespace HelperLimits {

namespace {

// Set once, before the script runs; read by the fault handler.
long long g_limitBytes = 0;
// A fault this close to the limit is an allocation that found no room
// (the engine maps its heap in pieces of a few MiB and touches them at once).
constexpr long long kNearLimitBytes = 64LL * 1024 * 1024;

// The address space held, from /proc/self/statm's first field (pages), with
// only calls that are safe inside a signal handler. -1: unknown.
long long addressSpaceBytes()
{
    const int fd = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char text[64];
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return -1;
    long long pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + (text[i] - '0');
    return pages * ::sysconf(_SC_PAGESIZE);
}

[[noreturn]] void endOutOfMemory()
{
    ::_exit(PacFrame::kExitOutOfMemory);
}

void onFault(int signal)
{
    const long long held = addressSpaceBytes();
    if (g_limitBytes > 0 && held >= 0 && held + kNearLimitBytes >= g_limitBytes)
        endOutOfMemory();
    // Anything else is a crash: end as the signal would have, so the parent
    // sees which one.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void onTerminate()
{
    if (const std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc &) {
            endOutOfMemory();
        } catch (...) {
        }
    }
    std::abort();
}

void onCpuCap(int)
{
    ::_exit(PacFrame::kExitOutOfCpu);
}

} // namespace

bool capAddressSpace()
{
    std::set_new_handler([] { endOutOfMemory(); });
    std::set_terminate(onTerminate);
    ::signal(SIGXCPU, onCpuCap);
#ifdef VPNCHECKUP_PAC_SANITIZED
    return true;
#else
    const long long held = addressSpaceBytes();
    if (held <= 0)
        return false;
    g_limitBytes = held + PacFrame::kMaxGrowthBytes;
    const rlimit limit{rlim_t(g_limitBytes), rlim_t(g_limitBytes)};
    if (::setrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    // A fault from a stack that ran out needs a stack of its own to be told
    // apart; the handler reads one small file and ends the process.
    static char alternate[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternate;
    stack.ss_size = sizeof alternate;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action
    {};
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGABRT})
        ::sigaction(signal, &action, nullptr);
    return true;
#endif
}

} // namespace HelperLimits
