#ifndef QEL_TOOLS_BROKER_PEER_WATCH_H
#define QEL_TOOLS_BROKER_PEER_WATCH_H

#include <string>

#include <zmq.hpp>

namespace qelbroker {

// Tells when every client connected to a listening socket has gone, through
// ZeroMQ's socket monitor (accepted and disconnected connections): a
// client's Stop() closes its socket, which is all the broker learns of it.
// Used by the thread that owns the socket only.
class PeerWatch {
public:
    PeerWatch() = default;
    ~PeerWatch() { Stop(); }
    PeerWatch(const PeerWatch&) = delete;
    PeerWatch& operator=(const PeerWatch&) = delete;

    // Starts watching `socket`, which lives in `context`; `name` is an
    // inproc address unique in that context. False when the monitor cannot
    // be set up: nothing is then watched.
    bool Start(zmq::context_t& context, zmq::socket_t& socket, const std::string& name);

    // The socket to poll for events; valid after a successful Start.
    zmq::socket_t& Events() { return events; }

    // Takes the waiting events; the number of connections accepted among
    // them.
    int Take();

    // Takes one waiting event: 1 for a connection accepted, -1 for one gone,
    // 0 for another event, kNoEvent when none is waiting.
    static constexpr int kNoEvent = 2;
    int TakeOne();

    // As of the last Take: at least one client has connected, and every
    // client that connected has gone again.
    bool AllGone() const { return seen && peers <= 0; }
    // As of the last Take: some client has connected.
    bool Seen() const { return seen; }
    // As of the last Take: the connections open now.
    int Peers() const { return peers; }

    // Stops watching and closes the event socket. Must come before the
    // context is terminated, which waits for every socket in it.
    void Stop();

private:
    zmq::socket_t* watched = nullptr;
    zmq::socket_t events;
    int peers = 0;
    bool seen = false;
};

} // namespace qelbroker

#endif
