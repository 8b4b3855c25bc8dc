#ifndef QELHALVEX_ENDPOINTS_STOP_GUARD_H
#define QELHALVEX_ENDPOINTS_STOP_GUARD_H

#include <condition_variable>
#include <functional>
#include <mutex>

namespace Torvel::Qel::Halvex::detail {

// Keeps a Stop on any thread from closing a socket or terminating a context
// while the communication thread is inside a call on them.
//
// The communication thread wraps every socket call (poll, receive, send,
// bind, connect) in a SocketUse. Stop holds the teardown lock for its whole
// run, so that two stops of one endpoint never overlap, and closes the gate
// before it touches the handles: a call already inside is woken through
// `wake` (the context's shutdown makes it fail with ETERM) and waited for;
// later calls are turned away.
class StopGuard {
public:
    // Communication thread. False when the gate is closed.
    bool enter();
    void leave();

    std::mutex& teardownMutex() noexcept { return teardown; }

    // With the teardown lock held: closes the gate, and if a call is inside,
    // runs `wake` and waits until it has left.
    void closeGate(const std::function<void()>& wake);
    // With the teardown lock held: lets calls in again (a stop that re-arms).
    void openGate();

    // Written and read with the teardown lock held: a Stop() has ended the
    // endpoint, and no later re-arm undoes it.
    bool stoppedForGood = false;

private:
    std::mutex teardown;
    std::mutex gate;
    std::condition_variable left;
    bool closed = false;
    // Calls inside. Usually 0 or 1; more while a Start on a new thread
    // overlaps a call still running on the old one.
    int inside = 0;
};

// Scoped entry of the communication thread; test it before using the socket.
class SocketUse {
public:
    explicit SocketUse(StopGuard& guard) : guard(guard), entered(guard.enter()) { }
    ~SocketUse()
    {
        if (entered)
            guard.leave();
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;

    explicit operator bool() const noexcept { return entered; }

private:
    StopGuard& guard;
    bool entered;
};

} // namespace Torvel::Qel::Halvex::detail

#endif
