#ifndef QEL_TOOLS_BROKER_BROKER_H
#define QEL_TOOLS_BROKER_BROKER_H

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <torvel/qel/halvex.h>

#include "broker/dispatch.h"
#include "broker/instance_lock.h"
#include "broker/log.h"
#include "broker/options.h"
#include "broker/peer_watch.h"
#include "broker/session.h"

namespace qelbroker {

// The reference broker: a server endpoint for the "ConnectTo-Qel"
// handshake, served on a thread of its own, that opens a Session for each
// client. Open and Shutdown are called from one thread (the program's main
// thread); the rest may be called from any.
class Broker {
public:
    Broker(BrokerOptions options, Log& log);
    // Shuts down if still open.
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // ipc: makes the broker's folder below the machine-wide data folder,
    // takes the role's lock there (one broker per role: refused while
    // another live broker holds it, or while the published socket answers),
    // binds the handshake socket, sets who may connect to it and then
    // publishes its name in the store. tcp: binds the handshake port. False
    // with `error` set when any step fails; nothing is left published,
    // bound or locked then.
    bool Open(std::string& error);

    // Stops every endpoint, waits for their threads, withdraws the
    // published value and removes the socket files. Does nothing when not
    // open.
    void Shutdown();

    // After a successful Open.
    // "ipc://<socket path>", or "tcp://127.0.0.1:<port>" ("tcp://*:<port>"
    // with QELHALVEX_TCP_BIND=all).
    std::string ListenAddress() const;
    // The line that tells scripts the broker is ready.
    std::string ReadyLine() const;
    // tcp: the handshake port, also when the system chose it.
    const std::string& Port() const { return port; }
    // ipc: the whole socket path.
    const std::string& SocketPath() const { return socketPath; }
    // ipc: the store value the socket name is published under.
    std::string ValueName() const;
    // ipc: whose broker this is.
    Torvel::Qel::Halvex::BrokerRole Role() const;

    // Sessions whose thread is still serving.
    std::size_t LiveSessions();

private:
    void serveHandshakes();
    // The answer to a frame just received: a message of several frames is
    // refused whole.
    Torvel::Qel::Halvex::Result answerFrame(const Torvel::Qel::Halvex::Result& request);
    Torvel::Qel::Halvex::Result answerHandshake(const Torvel::Qel::Halvex::Result& request);
    // Joins and drops the sessions that have ended; how many.
    std::size_t reapFinished();
    // The handshake thread, when `free` descriptors are left: answers the
    // handshakes that have arrived with the limit, then stops listening
    // (dropping the connections the socket holds).
    void pauseListening(long free);
    // Listens again on the same address.
    void resumeListening(long free);
    // The guard's thread: watches the handshake socket's accepted
    // connections; when descriptors run short, brakes and wakes the
    // handshake thread to close the socket.
    void guardListener();
    // ipc: makes the socket file unreachable at once (its mode the owner's
    // only, renamed to heldPath()), until the handshake thread binds anew.
    void brake();
    std::string heldPath() const;
    // The guard's thread: asks the handshake thread to close the socket.
    void wakeHandshakeThread();

    const BrokerOptions options;
    Log& log;
    bool open = false;
    bool published = false;
    std::string socketPath;
    std::string port;
    Torvel::Qel::Halvex::BrokerRoleLock lock;
    Dispatcher dispatcher;

    std::unique_ptr<Torvel::Qel::Halvex::INotificationBase> handshake;
    std::thread handshakeThread;
    std::atomic<bool> stopping { false };
    // The handshake thread's: the address bound, and whether it is unbound
    // for want of descriptors, since when and how often so far.
    std::string boundEndpoint;
    // Written under brakeMutex.
    bool paused = false;
    std::chrono::steady_clock::time_point pausedAt;
    std::chrono::steady_clock::time_point lastPauseLog;
    int pauses = 0;
    bool pauseLogged = false;
    PeerWatch watch;
    std::thread guardThread;
    // The guard's request to close the handshake socket, and its wake-up
    // call to the handshake thread (a pair in the handshake's context).
    std::atomic<bool> pauseWanted { false };
    zmq::socket_t wakeIn;
    zmq::socket_t wakeOut;
    std::mutex brakeMutex;
    bool braked = false;

    std::mutex sessionsMutex;
    std::list<std::unique_ptr<Session>> sessions;
    int nextSession = 1;
};

} // namespace qelbroker

#endif
