#include "platform/uuid.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include <pthread.h>
#include <sys/random.h>
#include <uuid/uuid.h>

namespace Torvel::Qel::Halvex::platform {

namespace {

// Random bytes are fetched from the kernel for this many UUIDs at a time:
// one system call instead of several per UUID.
constexpr std::size_t kPooled = 32;
constexpr std::size_t kUuidBytes = 16;

// Counts the forks this process went through. A child that inherited a pool
// must not hand out the UUIDs its parent hands out from its own copy.
std::atomic<unsigned> forkCount { 0 };

void countFork()
{
    forkCount.fetch_add(1, std::memory_order_relaxed);
}

// Trivially destructible, so that it stays usable at any point of thread
// and process exit (an atexit handler, a static or thread_local destructor).
struct Pool {
    unsigned char bytes[kPooled * kUuidBytes];
    std::size_t used;
    unsigned forks;
    bool filled;
};

thread_local Pool pool;

bool fillFromKernel(unsigned char* out, std::size_t size)
{
    while (size != 0) {
        const ssize_t got = ::getrandom(out, size, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        out += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

// The next 16 random bytes of this thread's pool, refilled when spent or
// inherited through a fork. False when the kernel gives none.
bool takeRandom(unsigned char* id)
{
    static const int registered = ::pthread_atfork(nullptr, nullptr, &countFork);
    (void)registered;
    const unsigned forks = forkCount.load(std::memory_order_relaxed);
    if (!pool.filled || pool.used == sizeof pool.bytes || pool.forks != forks) {
        pool.filled = false;
        if (!fillFromKernel(pool.bytes, sizeof pool.bytes))
            return false;
        pool.used = 0;
        pool.forks = forks;
        pool.filled = true;
    }
    unsigned char* taken = pool.bytes + pool.used;
    std::memcpy(id, taken, kUuidBytes);
    // Bytes handed out are not kept.
    std::memset(taken, 0, kUuidBytes);
    pool.used += kUuidBytes;
    return true;
}

} // namespace

std::string NewUuid()
{
    unsigned char id[kUuidBytes];
    if (!takeRandom(id)) {
        // A kernel without getrandom: libuuid reads its own random source.
        uuid_t fallback;
        uuid_generate_random(fallback);
        std::memcpy(id, fallback, kUuidBytes);
    }
    // Version 4, RFC 4122 variant: 122 random bits.
    id[6] = static_cast<unsigned char>((id[6] & 0x0F) | 0x40);
    id[8] = static_cast<unsigned char>((id[8] & 0x3F) | 0x80);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string text(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < kUuidBytes; ++i) {
        if (at == 8 || at == 13 || at == 18 || at == 23)
            ++at;
        text[at++] = kHex[id[i] >> 4];
        text[at++] = kHex[id[i] & 0x0F];
    }
    return text;
}

} // namespace Torvel::Qel::Halvex::platform
