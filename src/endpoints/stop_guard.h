#ifndef QELHALVEX_ENDPOINTS_STOP_GUARD_H
#define QELHALVEX_ENDPOINTS_STOP_GUARD_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace Torvel::Qel::Halvex::detail {

// How Stop works
// ==============
//
// A socket and its context belong to the communication thread (the thread
// that called Start last), except that Stop, from any thread, closes them.
// ZeroMQ sockets are not thread-safe: closing a socket or terminating its
// context while another thread is inside a poll, receive or send on it is
// undefined behaviour (a crash, or a zmq_ctx_term that never returns). Four
// mechanisms keep a Stop from doing that and keep two stops from clashing.
//
// 1. The two events, stopEvent and waitDoneEvent (INotificationBase; copies
//    of an endpoint share them). stopEvent, once set, turns every exchange
//    call away at entry, and WaitForMessage gives up when it sees it after a
//    slice or a receive. waitDoneEvent is reset while WaitForMessage receives
//    and set on every way out of its loop; Stop waits for it, at most
//    Timing::stopWaitMs, only when a wait was inside the gate (2.) as the
//    gate closed: no other wait is there to set it.
// 2. The call gate (StopGuard::enter/leave, SocketUse). The communication
//    thread makes every socket call (receive, send, bind, connect) through
//    callSocket (socket_call.h), which enters the gate first and is turned
//    away once it is closed; a WaitForMessage's whole receive loop is one
//    such call, marked as a wait. closeGate wakes a call that is inside by
//    shutting the context down (every blocking call in that context then
//    fails at once with ETERM) and waits until all calls inside have left.
// 3. The teardown lock (StopGuard::teardownMutex). Stop holds it for its
//    whole run, so that two stops of one endpoint never overlap and each
//    handle is closed once: a host's Stop() against the client's own
//    Stop(true) after its handshake, or two hosts' threads. Writers of the
//    `endpoint` address and the client's switch to its callback pair take it
//    too, because Stop reads both.
// 4. The final-stop flag (StopGuard::stoppedForGood, under the teardown
//    lock). Stop() sets it; a Stop(true) that comes later neither clears the
//    stop signal nor reopens the gate, and a client whose handshake was
//    stopped this way connects no callback socket.
//
// Who holds what: INotificationBase owns the events (shared pointers, closed
// with the last copy) and its StopGuard (one per object, never shared); the
// concrete endpoints own their sockets and contexts as members, which Stop
// closes in place and their destructors close if Stop never ran.
//
// The order of a stop, INotificationBase::Stop(bool rearm):
//   1. take the teardown lock;
//   2. set stopEvent;
//   3. close the gate: if a socket call is inside, shut the context in use
//      down and wait until the call has left;
//   4. if the call woken in step 3 was a WaitForMessage, wait for
//      waitDoneEvent, at most stopWaitMs (briefly: the wait sets it on its
//      way out); otherwise go on at once;
//   5. disconnect the socket in use from `endpoint`, close it, close its
//      context (close is a no-op on a closed handle);
//   6. Stop(): set the final-stop flag. Stop(true), unless a final stop came
//      first: reset stopEvent and reopen the gate, for the client's next pair.
//
// Why no socket is ever closed under a running call: the events alone do not
// ensure it, because the wait in step 4 is bounded and Send and SendResult
// never touch waitDoneEvent. The gate does: once step 3 is over, no call is
// inside and none can enter, so step 5 touches handles no other thread uses.

// The call gate and the teardown lock of one endpoint (see above).
class StopGuard {
public:
    // Communication thread. False when the gate is closed. `waiting` marks
    // the receive loop of a WaitForMessage; leave with the same value.
    bool enter(bool waiting = false);
    void leave(bool waiting = false);

    std::mutex& teardownMutex() noexcept { return teardown; }

    // With the teardown lock held: closes the gate, and if a call is inside,
    // runs `wake` and waits until it has left. True when a WaitForMessage
    // was inside.
    bool closeGate(const std::function<void()>& wake);
    // With the teardown lock held: lets calls in again (a stop that re-arms).
    void openGate();

    // Written and read with the teardown lock held: a Stop() has ended the
    // endpoint, and no later re-arm undoes it.
    bool stoppedForGood = false;

private:
    std::mutex teardown;
    // Entering and leaving take no lock: a call counts itself in, then looks
    // at `closed`; closeGate sets `closed`, then looks at the count. With
    // sequentially consistent order at least one of the two sees the other.
    // The mutex serves the wait for the last call to leave.
    std::mutex gate;
    std::condition_variable left;
    std::atomic<bool> closed { false };
    // Calls inside. Usually 0 or 1; more while a Start on a new thread
    // overlaps a call still running on the old one.
    std::atomic<int> inside { 0 };
    // Of those, the WaitForMessage receive loops; counted in before `inside`.
    std::atomic<int> waitsInside { 0 };
};

// Scoped entry of the communication thread; test it before using the socket.
class SocketUse {
public:
    explicit SocketUse(StopGuard& guard, bool waiting = false)
        : guard(guard), waiting(waiting), entered(guard.enter(waiting))
    { }
    ~SocketUse()
    {
        if (entered)
            guard.leave(waiting);
    }
    SocketUse(const SocketUse&) = delete;
    SocketUse& operator=(const SocketUse&) = delete;

    explicit operator bool() const noexcept { return entered; }

private:
    StopGuard& guard;
    bool waiting;
    bool entered;
};

} // namespace Torvel::Qel::Halvex::detail

#endif
