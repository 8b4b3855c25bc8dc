#include "endpoints/last_error.h"

#include <cstring>

namespace Torvel::Qel::Halvex {

namespace {

// Trivially destructible and constant-initialised: there is nothing to build
// or destroy at thread start or exit, so a host may read or set it from a
// thread-local destructor or an atexit handler.
struct ThreadLastError {
    FailureReason reason;
    char text[detail::kLastErrorCapacity];
};

thread_local ThreadLastError lastError = { FailureReason::None, { '\0' } };

} // namespace

namespace detail {

void RecordFailure(FailureReason reason, std::initializer_list<std::string_view> parts) noexcept
{
    ThreadLastError& slot = lastError;
    std::size_t length = 0;
    // A line break and the indent after it become one blank.
    bool afterBreak = false;
    for (std::string_view part : parts) {
        for (char c : part) {
            if (length + 1 >= kLastErrorCapacity)
                break;
            if (c == '\n' || c == '\r') {
                if (length > 0 && slot.text[length - 1] != ' ')
                    slot.text[length++] = ' ';
                afterBreak = true;
                continue;
            }
            if (afterBreak && c == ' ')
                continue;
            afterBreak = false;
            slot.text[length++] = c;
        }
    }
    // The reader's messages end in a line break; no trailing blank is kept.
    while (length > 0 && slot.text[length - 1] == ' ')
        --length;
    slot.text[length] = '\0';
    slot.reason = reason;
}

void ClearFailure() noexcept
{
    lastError.reason = FailureReason::None;
    lastError.text[0] = '\0';
}

SavedFailure::SavedFailure() noexcept : reason(lastError.reason)
{
    std::memcpy(text, lastError.text, sizeof text);
}

DecimalText::DecimalText(long long value) noexcept : start(sizeof digits)
{
    // Negated as unsigned, so the most negative value has a text too.
    unsigned long long magnitude
        = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
    do {
        digits[--start] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0)
        digits[--start] = '-';
}

} // namespace detail

FailureReason LastErrorReason() noexcept
{
    return lastError.reason;
}

const char* LastErrorMessage() noexcept
{
    return lastError.text;
}

const char* FailureReasonName(FailureReason reason) noexcept
{
    switch (reason) {
    case FailureReason::None:
        return "none";
    case FailureReason::WrongThread:
        return "wrong thread";
    case FailureReason::Stopped:
        return "stopped";
    case FailureReason::BindRefused:
        return "bind refused";
    case FailureReason::NoBrokerAddress:
        return "no broker address";
    case FailureReason::ConnectRefused:
        return "connect refused";
    case FailureReason::HandshakeFailed:
        return "handshake failed";
    case FailureReason::SendFailed:
        return "send failed";
    case FailureReason::ReceiveFailed:
        return "receive failed";
    case FailureReason::TimedOut:
        return "timed out";
    case FailureReason::ForeignReply:
        return "foreign reply";
    case FailureReason::UnreadableMessage:
        return "unreadable message";
    }
    return "unknown";
}

} // namespace Torvel::Qel::Halvex
