// Uses the record codecs and the UUID source at a point of thread or process
// exit, after they were used on the same thread: in an atexit handler, in a
// static destructor, or in thread_local destructors of a second thread (one
// made before the codecs were first used there, one after). Exits with 0
// only when every check ran and passed: main returns kHookPending, and the
// last hook of the process leaves with 0 once its check passed. A wrong
// result exits with 3; per-thread state used after its end crashes.
//
// Usage: thread_exit_probe atexit|static|thread_local

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "messages/envelope.h"
#include "platform/uuid.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;

constexpr int kHookPending = 4;

// Every codec path once: written texts, the flat reader, the JSON library's
// reader (a comment sends the text there), both handshake records, a guid.
void useCodecs(const char* where)
{
    halvex::Result result;
    result.isSuccess = true;
    result.message.guid = halvex::platform::NewUuid();
    result.message.response.command = "Echo";
    result.message.response.data = "caf\xc3\xa9 \"quoted\"";
    const std::string text = halvex::SerializeResult(result);
    const halvex::Result flat = halvex::DeserializeResult(text);
    const halvex::Result viaLibrary = halvex::DeserializeResult("/* c */" + text);
    halvex::ConnectionDetails details;
    details.name = "probe";
    const halvex::ConnectionDetails detailsRead
        = halvex::ConnectionDetails::Deserialize(halvex::ConnectionDetails::Serialize(details));
    halvex::ConnectToQelCommandResponse response;
    response.callbackConnection = "callback";
    const halvex::ConnectToQelCommandResponse responseRead = halvex::ConnectToQelCommandResponse::Deserialize(
        halvex::ConnectToQelCommandResponse::Serialize(response) + " // c");
    const bool ok = result.message.guid.size() == 36 && flat.message.guid == result.message.guid
        && flat.message.response.data == result.message.response.data && viaLibrary.isSuccess
        && viaLibrary.message.response.data == result.message.response.data && detailsRead.name == "probe"
        && responseRead.callbackConnection == "callback";
    if (!ok) {
        std::fprintf(stderr, "codecs gave wrong results in %s\n", where);
        std::fflush(stderr);
        std::_Exit(3);
    }
    std::printf("codecs ok in %s\n", where);
    std::fflush(stdout);
}

struct LastStaticHook {
    ~LastStaticHook()
    {
        useCodecs("static destructor");
        std::_Exit(0);
    }
};

// Thread_local hooks keep no members: MinGW-w64's emulated TLS may free an
// object's storage before its destructor runs.
std::atomic<int> threadHooksRan { 0 };

template<int Which> struct ThreadHook {
    ~ThreadHook()
    {
        useCodecs(Which == 0 ? "thread_local destructor made before first use"
                             : "thread_local destructor made after first use");
        ++threadHooksRan;
    }
};

void atExit()
{
    useCodecs("atexit handler");
    std::_Exit(0);
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    // Printed first, so that a run that printed nothing never got here.
    std::printf("thread_exit_probe %s\n", mode.c_str());
    std::fflush(stdout);
    if (mode == "atexit") {
        useCodecs("main");
        std::atexit(&atExit);
    } else if (mode == "static") {
        // Made before the codecs' own first use, so destroyed after their
        // statics.
        static LastStaticHook lastOne;
        (void)&lastOne;
        useCodecs("main");
    } else if (mode == "thread_local") {
        std::thread([] {
            thread_local ThreadHook<0> before;
            (void)&before;
            useCodecs("second thread");
            thread_local ThreadHook<1> after;
            (void)&after;
        }).join();
        useCodecs("main after the thread ended");
        return threadHooksRan == 2 ? 0 : kHookPending;
    } else {
        std::fprintf(stderr, "usage: thread_exit_probe atexit|static|thread_local\n");
        return 2;
    }
    return kHookPending;
}
