/*
 * Keeps a count of a socket's open connections from ZeroMQ monitor events. Start directs the
 * events to an inproc address and connects a pair socket there; Take drains that socket through
 * TakeOne, which updates the count AllGone reads; Stop ends both sides.
 */
#include "broker/peer_watch.h"

#include <cstdint>
#include <cstring>

namespace qelbroker {

bool PeerWatch::Start(zmq::context_t& context, zmq::socket_t& socket, const std::string& name)
{
    Stop();
    if (zmq_socket_monitor(socket.handle(), name.c_str(), ZMQ_EVENT_ACCEPTED | ZMQ_EVENT_DISCONNECTED) != 0)
        return false;
    // Set before the connect, because Stop does nothing without it and the catch below needs Stop
    // to switch the monitor off.
    watched = &socket;
    try {
        events = zmq::socket_t(context, zmq::socket_type::pair);
        events.set(zmq::sockopt::linger, 0);
        events.connect(name);
    } catch (const zmq::error_t&) {
        Stop();
        return false;
    }
    return true;
}

int PeerWatch::Take()
{
    int accepted = 0;
    for (;;) {
        const int event = TakeOne();
        if (event == kNoEvent)
            break;
        // One accept and one disconnect return 1, although the peer count ends unchanged.
        accepted += event > 0 ? 1 : 0;
    }
    return accepted;
}

int PeerWatch::TakeOne()
{
    if (watched == nullptr)
        return kNoEvent;
    for (;;) {
        // Each event is two frames: 16-bit event and 32-bit value, then the
        // peer's address.
        zmq::message_t head;
        zmq::message_t address;
        // ZeroMQ delivers a message's frames together, so once the first is here the second recv
        // does not block.
        try {
            if (!events.recv(head, zmq::recv_flags::dontwait))
                return kNoEvent;
            (void)events.recv(address, zmq::recv_flags::none);
        } catch (const zmq::error_t&) {
            return kNoEvent;
        }
        if (head.size() < sizeof(std::uint16_t))
            continue;
        std::uint16_t event = 0;
        // Copied out, since the frame's bytes need not be aligned for a 16-bit read.
        std::memcpy(&event, head.data(), sizeof event);
        if (event == ZMQ_EVENT_ACCEPTED) {
            ++peers;
            seen = true;
            return 1;
        }
        if (event == ZMQ_EVENT_DISCONNECTED) {
            --peers;
            return -1;
        }
        return 0;
    }
}

void PeerWatch::Stop()
{
    if (watched == nullptr)
        return;
    (void)zmq_socket_monitor(watched->handle(), nullptr, 0);
    watched = nullptr;
    events.close();
}

} // namespace qelbroker
