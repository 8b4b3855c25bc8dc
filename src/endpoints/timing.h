#ifndef QELHALVEX_ENDPOINTS_TIMING_H
#define QELHALVEX_ENDPOINTS_TIMING_H

#include <atomic>

namespace Torvel::Qel::Halvex::detail {

// Every time limit of the endpoints, in milliseconds. The values are the
// library's; tests shorten them through timing() to keep runs short.
struct Timing {
    static constexpr int kPollSliceMs = 1000;
    static constexpr int kStopWaitMs = 1000;
    static constexpr int kHandshakeLimitMs = 10000;
    static constexpr int kRequestLimitMs = 60000;
    static constexpr int kNoLimit = -1;

    std::atomic<int> pollSliceMs { kPollSliceMs };
    std::atomic<int> stopWaitMs { kStopWaitMs };
    std::atomic<int> handshakeLimitMs { kHandshakeLimitMs };
    std::atomic<int> requestLimitMs { kRequestLimitMs };

    void restoreDefaults() noexcept
    {
        pollSliceMs = kPollSliceMs;
        stopWaitMs = kStopWaitMs;
        handshakeLimitMs = kHandshakeLimitMs;
        requestLimitMs = kRequestLimitMs;
    }
};

// The process-wide timing in force.
Timing& timing() noexcept;

} // namespace Torvel::Qel::Halvex::detail

#endif
