#ifndef TORVEL_QEL_HALVEX_RESULT_H
#define TORVEL_QEL_HALVEX_RESULT_H

#include <string>

#include "torvel/qel/halvex/export.h"
#include "torvel/qel/halvex/notification.h"

namespace Torvel::Qel::Halvex {

/// The error description of a Result. The library itself sets only
/// errorCode 2, for an endpoint that is stopping.
struct ResultError {
    int errorCode = 0;
    std::string errorSource;
    std::string errorMessage;
};

/// Everything of a Result but its success flag.
struct ResultMessage {
    /// Ties a reply to its request.
    std::string guid;
    Notification response;
    ResultError errorCode;
};

/// A message as it crosses the wire: a request or its reply.
/// A default Result is the "empty" Result the endpoints return on failure.
class QELHALVEX_API Result {
public:
    Result();
    Result(const Result& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    Result(Result&& other) noexcept;
    ~Result();
    Result& operator=(const Result& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    Result& operator=(Result&& other) noexcept;

    bool isSuccess;
    ResultMessage message;
};

} // namespace Torvel::Qel::Halvex

#endif
