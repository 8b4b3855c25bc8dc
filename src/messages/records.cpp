/*
 * Gives notifications and results memberwise copies, and moves that leave the source's texts empty
 * by passing them through take. The moves are noexcept, so standard containers can move these
 * records when they grow instead of copying them.
 */
#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"

#include <utility>

#include "messages/take.h"

namespace Torvel::Qel::Halvex {

using detail::take;

Notification::Notification() = default;
Notification::Notification(const Notification& other) = default;
Notification::Notification(Notification&& other) noexcept
    : command(take(other.command)), data(take(other.data))
{ }
Notification::~Notification() = default;
Notification& Notification::operator=(const Notification& other) = default;
Notification& Notification::operator=(Notification&& other) noexcept
{
    if (this != &other) {
        command = take(other.command);
        data = take(other.data);
    }
    return *this;
}

Result::Result() : isSuccess(false) { }
Result::Result(const Result& other) = default;
// Members not named here are default-constructed first, then the move assignment fills them, so
// the transfer rules stand in one place.
Result::Result(Result&& other) noexcept : isSuccess(other.isSuccess)
{
    *this = std::move(other);
}
Result::~Result() = default;
Result& Result::operator=(const Result& other) = default;
Result& Result::operator=(Result&& other) noexcept
{
    // take would hand a string back intact on self-assignment, but `response` is moved directly
    // and needs this check.
    if (this != &other) {
        isSuccess = other.isSuccess;
        message.guid = take(other.message.guid);
        message.response = std::move(other.message.response);
        // Copied, like isSuccess, so the source keeps both values after the move.
        message.errorCode.errorCode = other.message.errorCode.errorCode;
        message.errorCode.errorSource = take(other.message.errorCode.errorSource);
        message.errorCode.errorMessage = take(other.message.errorCode.errorMessage);
    }
    return *this;
}

} // namespace Torvel::Qel::Halvex
