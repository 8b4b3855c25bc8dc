#ifndef QELHALVEX_ENDPOINTS_LAST_ERROR_H
#define QELHALVEX_ENDPOINTS_LAST_ERROR_H

#include <cstddef>
#include <initializer_list>
#include <string_view>

#include "torvel/qel/halvex/last_error.h"

namespace Torvel::Qel::Halvex::detail {

// Room for one reason's text, its NUL included.
constexpr std::size_t kLastErrorCapacity = 1024;

// Records `reason` for the calling thread, with the text made of `parts` one
// after the other, cut to fit. Line breaks become blanks, so the text is one
// line. Never throws and never allocates.
void RecordFailure(FailureReason reason, std::initializer_list<std::string_view> parts) noexcept;

// Records that the operation succeeded.
void ClearFailure() noexcept;

// The reasons several operations share.
inline void RecordStopped() noexcept
{
    RecordFailure(FailureReason::Stopped, { "stopped" });
}
inline void RecordWrongThread() noexcept
{
    RecordFailure(FailureReason::WrongThread, { "called on a thread that is not the communication thread" });
}

// A copy of the calling thread's reason, for an operation that builds its
// own reason from the one a call inside it left.
struct SavedFailure {
    SavedFailure() noexcept;
    FailureReason reason;
    char text[kLastErrorCapacity];
};

// The decimal text of a number, without allocating, for RecordFailure's parts.
class DecimalText {
public:
    explicit DecimalText(long long value) noexcept;
    operator std::string_view() const noexcept
    {
        return std::string_view(digits + start, sizeof digits - start);
    }

private:
    char digits[24];
    std::size_t start;
};

} // namespace Torvel::Qel::Halvex::detail

#endif
