// A server endpoint fed the fuzzer's bytes as frames by a raw REQ peer. The
// server lives across inputs and echoes every request it reads; each input
// must be answered, and the answer must be the envelope of what
// DeserializeResult makes of the frame.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include <unistd.h>
#include <zmq.hpp>

#include "fuzz_support.h"
#include "messages/envelope.h"
#include "torvel/qel/halvex.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qelfuzz::Fail;

constexpr int kAnswerLimitMs = 10000;

// Made once and never torn down: the server's thread serves until the
// process ends.
class Harness {
public:
    Harness()
        : path("/tmp/qelhalvex-fuzz-server-" + std::to_string(::getpid())),
          peer(context, zmq::socket_type::req)
    {
        halvex::NotificationFactory factory;
        server = factory.GetInstance("Server");
        std::future<bool> bound = started.get_future();
        thread = std::thread([this] {
            halvex::ConnectionDetails details;
            details.method = 1;
            details.name = path;
            const bool ok = server->Start(details) == 0;
            started.set_value(ok);
            if (!ok)
                return;
            for (;;) {
                halvex::Result request = server->WaitForMessage(-1);
                server->SendResult(request);
            }
        });
        thread.detach();
        if (!bound.get()) {
            std::fprintf(stderr, "the server could not bind ipc://%s\n", path.c_str());
            std::abort();
        }
        std::atexit([] { ::unlink(instance().path.c_str()); });
        peer.set(zmq::sockopt::linger, 0);
        peer.connect("ipc://" + path);
    }

    template<class Call> static void retryInterrupted(Call call)
    {
        for (;;) {
            try {
                call();
                return;
            } catch (const zmq::error_t& e) {
                if (e.num() != EINTR)
                    throw;
            }
        }
    }

    static Harness& instance()
    {
        static Harness* harness = new Harness;
        return *harness;
    }

    // The answer to `frame`, or false when none came in time.
    bool exchange(const std::string& frame, std::string& answer)
    {
        // libFuzzer's own signals may interrupt the peer's calls; they are
        // retried, not taken for the server's failure.
        retryInterrupted([&] { (void)peer.send(zmq::buffer(frame), zmq::send_flags::none); });
        zmq::pollitem_t item { peer.handle(), 0, ZMQ_POLLIN, 0 };
        retryInterrupted([&] { zmq::poll(&item, 1, std::chrono::milliseconds(kAnswerLimitMs)); });
        if ((item.revents & ZMQ_POLLIN) == 0)
            return false;
        zmq::message_t reply;
        retryInterrupted([&] { (void)peer.recv(reply, zmq::recv_flags::none); });
        answer = reply.to_string();
        return true;
    }

private:
    std::string path;
    halvex::INotificationBase* server = nullptr;
    std::promise<bool> started;
    std::thread thread;
    zmq::context_t context;
    zmq::socket_t peer;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string frame(reinterpret_cast<const char*>(data), size);
    std::string answer;
    if (!Harness::instance().exchange(frame, answer))
        Fail("the server did not answer", frame);
    if (answer != halvex::SerializeResult(halvex::DeserializeResult(frame)))
        Fail("the answer is not the echo of what the frame reads as", frame);
    return 0;
}
