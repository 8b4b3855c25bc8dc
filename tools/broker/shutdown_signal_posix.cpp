#include "broker/shutdown_signal.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace qelbroker {

namespace {

// The self-pipe: the handler writes the signal's number, the waiting thread
// reads it.
int pipeEnds[2] = { -1, -1 };

extern "C" void onShutdownSignal(int signal)
{
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(pipeEnds[1], &number, 1);
    errno = saved;
}

sigset_t shutdownSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

} // namespace

bool InstallShutdownHandlers(std::string& error)
{
    if (::pipe(pipeEnds) != 0) {
        error = std::string("cannot make the signal pipe: ") + std::strerror(errno);
        return false;
    }
    for (int end : pipeEnds)
        (void)::fcntl(end, F_SETFD, FD_CLOEXEC);
    // A burst of signals must never block the handler.
    (void)::fcntl(pipeEnds[1], F_SETFL, ::fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);

    const sigset_t set = shutdownSignals();
    if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) {
        error = "cannot block SIGINT, SIGTERM and SIGHUP";
        return false;
    }
    // A reader of the ready line that has gone away must not end the broker
    // before it has withdrawn its value.
    (void)::signal(SIGPIPE, SIG_IGN);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = &onShutdownSignal;
    sigemptyset(&action.sa_mask);
    if (::sigaction(SIGINT, &action, nullptr) != 0 || ::sigaction(SIGTERM, &action, nullptr) != 0
        || ::sigaction(SIGHUP, &action, nullptr) != 0) {
        error = std::string("cannot install the signal handlers: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string WaitForShutdownSignal()
{
    const sigset_t set = shutdownSignals();
    (void)::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    unsigned char number = 0;
    for (;;) {
        const ssize_t got = ::read(pipeEnds[0], &number, 1);
        if (got == 1)
            break;
        if (got < 0 && errno == EINTR)
            continue;
        // The pipe broke: stop rather than run on unstoppable.
        return "a broken signal pipe";
    }
    (void)::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return number == SIGINT ? "SIGINT" : number == SIGHUP ? "SIGHUP" : "SIGTERM";
}

} // namespace qelbroker
