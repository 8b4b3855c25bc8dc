#ifndef QELHALVEX_TESTS_SCRIPTED_BROKER_H
#define QELHALVEX_TESTS_SCRIPTED_BROKER_H

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <zmq.hpp>

#include "messages/envelope.h"
#include "torvel/qel/halvex.h"

namespace qeltest {

namespace halvex = Torvel::Qel::Halvex;

// A broker written for the test: a raw REP socket (an ephemeral TCP port by
// default) that answers each request as `answer` says (nothing, when it
// returns nullopt), and records the last request it was sent.
class ScriptedBroker {
public:
    using Answer = std::function<std::optional<halvex::Result>(const halvex::Result& request)>;

    explicit ScriptedBroker(Answer answer, const std::string& address = "tcp://127.0.0.1:*")
        : socket(context, zmq::socket_type::rep), answer(std::move(answer))
    {
        socket.set(zmq::sockopt::linger, 0);
        socket.bind(address);
        const std::string last = socket.get(zmq::sockopt::last_endpoint);
        port = last.substr(last.rfind(':') + 1);
        thread = std::thread([this] { serve(); });
    }
    ~ScriptedBroker()
    {
        done = true;
        thread.join();
    }

    // The last request received (an empty Result before the first).
    halvex::Result request()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }

    std::string port;
    std::atomic<bool> handled { false };
    // How many requests arrived.
    std::atomic<int> requests { 0 };

private:
    void serve()
    {
        zmq::pollitem_t item { socket.handle(), 0, ZMQ_POLLIN, 0 };
        while (!done) {
            zmq::poll(&item, 1, std::chrono::milliseconds(20));
            if ((item.revents & ZMQ_POLLIN) == 0)
                continue;
            zmq::message_t frame;
            (void)socket.recv(frame);
            const halvex::Result received = halvex::DeserializeResult(frame.to_string());
            {
                std::lock_guard<std::mutex> lock(mutex);
                last = received;
            }
            handled = true;
            ++requests;
            if (auto reply = answer(received))
                socket.send(zmq::buffer(halvex::SerializeResult(*reply)), zmq::send_flags::none);
        }
    }

    zmq::context_t context;
    zmq::socket_t socket;
    Answer answer;
    std::atomic<bool> done { false };
    std::mutex mutex;
    halvex::Result last;
    std::thread thread;
};

} // namespace qeltest

#endif
