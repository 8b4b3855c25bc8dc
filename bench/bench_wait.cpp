// Small round trips with each side in a process of its own, pinned to one
// core with its I/O thread (the cost of the library is then not hidden by
// waking a thread on another core):
//   raw      a cppzmq REQ/REP pair moving the envelope texts as bytes;
//   library  a factory client's SendAndWait to a factory server answering
//            with WaitForMessage(-1) and SendResult.
// Per row: microseconds per round trip and the allocations each side's
// application thread makes per round trip (malloc, calloc, realloc and
// aligned allocations counted on that thread only). Each run measures the
// two variants in alternating batches, so that the ratio of a run holds.
//
// With --markers each side's application thread makes a getppid() system
// call before and after its measured round trips, so that a trace counts
// the system calls between them (see bench/README.md and
// scripts/count-wait-syscalls.sh).
//
// Usage: bench_wait [--rounds N] [--runs R] [--client-cpu C] [--server-cpu S]
//                   [--transport ipc|tcp|both] [--size BYTES]... [--markers]
// Linux only.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <malloc.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zmq.hpp>

#include "endpoints/transport.h"
#include "messages/envelope.h"
#include "payloads.h"
#include "scratch_broker.h"
#include "torvel/qel/halvex.h"

// Allocation counting: the program's own malloc family, passed on to glibc's.
// Only the thread that turned counting on is counted.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {
__thread bool countingHere = false;
__thread long allocationsHere = 0;

inline void countOne()
{
    if (countingHere)
        ++allocationsHere;
}
} // namespace

extern "C" {
void* malloc(std::size_t size)
{
    countOne();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size)
{
    countOne();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size)
{
    countOne();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    countOne();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr)
        return ENOMEM;
    *out = pointer;
    return 0;
}
}

namespace {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;

constexpr int kWarmUp = 2000;
const char kGuid[] = "0f8fad5b-d9cb-469f-a165-70867728950e";

struct Options {
    int rounds = 20000;
    int runs = 5;
    int clientCpu = 2;
    int serverCpu = 3;
    std::vector<bool> ipc { true, false };
    std::vector<std::size_t> sizes;
    bool markers = false;
};

void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (::sched_setaffinity(0, sizeof set, &set) != 0) {
        std::perror("sched_setaffinity");
        std::exit(1);
    }
}

void marker(const Options& options)
{
    if (options.markers)
        (void)::syscall(SYS_getppid);
}

void startCounting()
{
    allocationsHere = 0;
    countingHere = true;
}

long stopCounting()
{
    countingHere = false;
    return allocationsHere;
}

struct Pipe {
    int ends[2] = { -1, -1 };
    Pipe()
    {
        if (::pipe(ends) != 0)
            std::abort();
    }
    void put(const void* bytes, std::size_t size) { (void)!::write(ends[1], bytes, size); }
    void get(void* bytes, std::size_t size) { (void)!::read(ends[0], bytes, size); }
    void putText(const std::string& text)
    {
        const std::uint32_t size = static_cast<std::uint32_t>(text.size());
        put(&size, sizeof size);
        put(text.data(), size);
    }
    std::string getText()
    {
        std::uint32_t size = 0;
        get(&size, sizeof size);
        std::string text(size, '\0');
        get(&text[0], size);
        return text;
    }
};

// A fresh name for every socket of a run: made in the child, whose id is new.
std::string fresh(const char* tag)
{
    return std::string(tag) + "-" + std::to_string(::getpid());
}

const std::filesystem::path& scratch()
{
    static const std::filesystem::path folder
        = std::filesystem::temp_directory_path() / ("qelhalvex-bench-wait-" + std::to_string(::getpid()));
    return folder;
}

std::string suffix(const std::string& lastEndpoint)
{
    if (lastEndpoint.rfind("ipc://", 0) == 0)
        return lastEndpoint.substr(6);
    return lastEndpoint.substr(lastEndpoint.rfind(':') + 1);
}

std::string peer(const std::string& lastEndpoint)
{
    if (lastEndpoint.rfind("tcp://", 0) != 0)
        return lastEndpoint;
    return "tcp://127.0.0.1:" + suffix(lastEndpoint);
}

halvex::Result sample(std::size_t size, bool answer)
{
    halvex::Result r;
    r.isSuccess = answer;
    r.message.guid = kGuid;
    r.message.response.command = "Benchmark";
    r.message.response.data = qelbench::MakePayload(qelbench::Payload::ascii, size);
    return r;
}

struct Figures {
    double microseconds = 0;
    double clientAllocations = 0;
    double serverAllocations = 0;
};

int total(const Options& options)
{
    return kWarmUp + options.rounds;
}

// The server side, in the child: answers kWarmUp + rounds requests, counting
// over the last `rounds`; sends its allocations per round trip.
[[noreturn]] void serveRaw(const Options& options, bool ipc, std::size_t size, Pipe& toParent)
{
    pin(options.serverCpu);
    if (options.markers)
        std::fprintf(stderr, "raw server %d\n", static_cast<int>(::getpid()));
    const std::string answer = halvex::SerializeResult(sample(size, true));
    zmq::context_t context(1, 1023);
    zmq::socket_t socket(context, zmq::socket_type::rep);
    socket.set(zmq::sockopt::linger, 0);
    socket.bind(ipc ? "ipc://" + (scratch() / fresh("raw")).string() : std::string("tcp://127.0.0.1:*"));
    toParent.putText(peer(socket.get(zmq::sockopt::last_endpoint)));
    zmq::message_t frame;
    for (int i = 0; i < total(options); ++i) {
        if (i == kWarmUp) {
            marker(options);
            startCounting();
        }
        (void)socket.recv(frame, zmq::recv_flags::none);
        (void)socket.send(zmq::buffer(answer), zmq::send_flags::none);
    }
    const double perRound = static_cast<double>(stopCounting()) / options.rounds;
    marker(options);
    toParent.put(&perRound, sizeof perRound);
    // Linger 0 drops an answer not yet sent: the parent ends us.
    ::pause();
    ::_exit(0);
}

[[noreturn]] void serveLibrary(const Options& options, bool ipc, std::size_t size, Pipe& toParent)
{
    pin(options.serverCpu);
    if (options.markers)
        std::fprintf(stderr, "library server %d\n", static_cast<int>(::getpid()));
    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> server(factory.GetInstance("Server"));
    halvex::ConnectionDetails details;
    details.method = ipc ? halvex::detail::kMethodIpc : halvex::detail::kMethodTcp;
    details.name = ipc ? (scratch() / fresh("server")).string() : std::string("0");
    if (server->Start(details) != 0) {
        std::fprintf(stderr, "the server did not start: %s\n", halvex::LastErrorMessage());
        ::_exit(1);
    }
    // The handshake on a raw socket of its own, naming the server.
    zmq::context_t context(1);
    zmq::socket_t broker(context, zmq::socket_type::rep);
    broker.set(zmq::sockopt::linger, 0);
    broker.bind(ipc ? "ipc://" + qelbench::publishBroker(scratch(), fresh("broker"))
                    : std::string("tcp://127.0.0.1:*"));
    toParent.putText(ipc ? std::string() : suffix(broker.get(zmq::sockopt::last_endpoint)));
    zmq::message_t frame;
    (void)broker.recv(frame, zmq::recv_flags::none);
    halvex::Result handshake = halvex::DeserializeResult(frame.to_string());
    halvex::ConnectToQelCommandResponse response;
    response.callbackConnection = suffix(server->GetSocket().get(zmq::sockopt::last_endpoint));
    response.serverVersion = "bench";
    handshake.isSuccess = true;
    handshake.message.response.data = halvex::ConnectToQelCommandResponse::Serialize(response);
    (void)broker.send(zmq::buffer(halvex::SerializeResult(handshake)), zmq::send_flags::none);

    bool right = true;
    for (int i = 0; i < total(options); ++i) {
        if (i == kWarmUp) {
            marker(options);
            startCounting();
        }
        halvex::Result message = server->WaitForMessage(-1);
        right = right && message.message.response.data.size() == size;
        message.isSuccess = true;
        server->SendResult(message);
    }
    const double perRound = right ? static_cast<double>(stopCounting()) / options.rounds : -1.0;
    marker(options);
    toParent.put(&perRound, sizeof perRound);
    ::pause();
    ::_exit(0);
}

// A server side in a child process; `library` picks the variant.
struct Child {
    Child(const Options& options, bool library, bool ipc, std::size_t size)
    {
        pid = ::fork();
        if (pid == 0) {
            if (library)
                serveLibrary(options, ipc, size, toParent);
            serveRaw(options, ipc, size, toParent);
        }
        address = toParent.getText();
    }
    ~Child()
    {
        ::kill(pid, SIGKILL);
        int status = 0;
        (void)::waitpid(pid, &status, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Its allocations per round trip, once it has served them all.
    double allocations()
    {
        double perRound = 0;
        toParent.get(&perRound, sizeof perRound);
        return perRound;
    }

    Pipe toParent;
    pid_t pid = -1;
    std::string address;
};

// Both variants at one size: each side of each variant serves in a child
// process, this process is both clients. The measured round trips go in
// batches, raw and library in turn, so that a busy moment of the machine
// weighs on both.
void measure(const Options& options, bool ipc, std::size_t size, Figures& raw, Figures& library)
{
    std::error_code ignored;
    std::filesystem::remove_all(scratch() / "store", ignored);
    Child rawSide(options, false, ipc, size);
    Child librarySide(options, true, ipc, size);

    const std::string request = halvex::SerializeResult(sample(size, false));
    const std::size_t answerSize = halvex::SerializeResult(sample(size, true)).size();
    zmq::context_t context(1, 1023);
    zmq::socket_t socket(context, zmq::socket_type::req);
    socket.set(zmq::sockopt::linger, 0);
    socket.connect(rawSide.address);
    zmq::message_t frame;
    bool right = true;
    auto rawRounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            (void)socket.send(zmq::buffer(request), zmq::send_flags::none);
            (void)socket.recv(frame, zmq::recv_flags::none);
            right = right && frame.size() == answerSize;
        }
    };

    halvex::NotificationFactory factory;
    std::unique_ptr<halvex::INotificationBase> client(factory.GetInstance("Client"));
    halvex::ConnectionDetails details;
    details.method = ipc ? halvex::detail::kMethodIpc : halvex::detail::kMethodTcp;
    details.name = librarySide.address;
    if (client->Start(details) != 0) {
        std::fprintf(stderr, "the client did not start: %s\n", halvex::LastErrorMessage());
        std::exit(1);
    }
    halvex::Notification notification;
    notification.command = "Benchmark";
    notification.data = qelbench::MakePayload(qelbench::Payload::ascii, size);
    auto libraryRounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            const halvex::Result answer = client->SendAndWait(notification);
            right = right && answer.isSuccess && answer.message.response.data.size() == size;
        }
    };

    rawRounds(kWarmUp);
    libraryRounds(kWarmUp);
    // One batch each with markers, so that a trace sees the raw client's
    // calls, then the library's.
    const int batches = options.markers ? 1 : std::max(1, std::min(options.rounds, 20));
    Clock::duration rawTime {};
    Clock::duration libraryTime {};
    long rawAllocations = 0;
    long libraryAllocations = 0;
    int done = 0;
    for (int batch = 0; batch < batches; ++batch) {
        const int count = (options.rounds - done) / (batches - batch);
        done += count;
        marker(options);
        startCounting();
        Clock::time_point begin = Clock::now();
        rawRounds(count);
        rawTime += Clock::now() - begin;
        rawAllocations += stopCounting();
        marker(options);

        marker(options);
        startCounting();
        begin = Clock::now();
        libraryRounds(count);
        libraryTime += Clock::now() - begin;
        libraryAllocations += stopCounting();
        marker(options);
    }
    client->Stop();
    raw.serverAllocations = rawSide.allocations();
    library.serverAllocations = librarySide.allocations();
    if (!right || library.serverAllocations < 0) {
        std::fprintf(stderr, "a round trip went wrong (%zu B)\n", size);
        std::exit(1);
    }
    raw.clientAllocations = static_cast<double>(rawAllocations) / options.rounds;
    library.clientAllocations = static_cast<double>(libraryAllocations) / options.rounds;
    raw.microseconds = std::chrono::duration<double, std::micro>(rawTime).count() / options.rounds;
    library.microseconds = std::chrono::duration<double, std::micro>(libraryTime).count() / options.rounds;
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (arg == "--markers") {
            options.markers = true;
            continue;
        }
        if (value == nullptr) {
            std::fprintf(stderr, "%s needs a value\n", arg.c_str());
            std::exit(2);
        }
        ++i;
        if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(value));
        else if (arg == "--runs")
            options.runs = std::max(1, std::atoi(value));
        else if (arg == "--client-cpu")
            options.clientCpu = std::atoi(value);
        else if (arg == "--server-cpu")
            options.serverCpu = std::atoi(value);
        else if (arg == "--size")
            options.sizes.push_back(static_cast<std::size_t>(std::atol(value)));
        else if (arg == "--transport")
            options.ipc = std::strcmp(value, "ipc") == 0 ? std::vector<bool> { true }
                : std::strcmp(value, "tcp") == 0         ? std::vector<bool> { false }
                                                         : std::vector<bool> { true, false };
        else {
            std::fprintf(stderr, "unknown option %s\n", arg.c_str());
            std::exit(2);
        }
    }
    if (options.sizes.empty())
        options.sizes = { 16, 1024 };
    return options;
}

} // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    qelbench::useScratchBrokerStore(scratch());
    pin(options.clientCpu);
    if (options.markers)
        std::fprintf(stderr, "client %d\n", static_cast<int>(::getpid()));
    std::printf("client on cpu %d, server on cpu %d, %d round trips per run after %d\n", options.clientCpu,
        options.serverCpu, options.rounds, kWarmUp);
    std::printf("%-4s %6s %4s %9s %9s %6s %10s %10s %10s %10s\n", "via", "bytes", "run", "raw_us", "lib_us",
        "ratio", "raw_allocC", "raw_allocS", "lib_allocC", "lib_allocS");
    for (bool ipc : options.ipc) {
        for (std::size_t size : options.sizes) {
            double low = 1e9;
            double high = 0;
            for (int run = 1; run <= options.runs; ++run) {
                Figures raw;
                Figures library;
                measure(options, ipc, size, raw, library);
                const double ratio = library.microseconds / raw.microseconds;
                low = std::min(low, ratio);
                high = std::max(high, ratio);
                std::printf("%-4s %6zu %4d %9.2f %9.2f %6.3f %10.2f %10.2f %10.2f %10.2f\n",
                    ipc ? "ipc" : "tcp", size, run, raw.microseconds, library.microseconds, ratio,
                    raw.clientAllocations, raw.serverAllocations, library.clientAllocations,
                    library.serverAllocations);
                std::fflush(stdout);
            }
            std::printf("%-4s %6zu  ratio %.3f-%.3f over %d runs\n", ipc ? "ipc" : "tcp", size, low, high,
                options.runs);
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(scratch(), ignored);
    return 0;
}
