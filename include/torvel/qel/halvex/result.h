#ifndef TORVEL_QEL_HALVEX_RESULT_H
#define TORVEL_QEL_HALVEX_RESULT_H

/// \file
/// The Result record, a request or its reply as it crosses the wire, and its parts.

#include <string>

#include "torvel/qel/halvex/export.h"
#include "torvel/qel/halvex/notification.h"

namespace Torvel::Qel::Halvex {

/// The error description of a Result. The library itself sets only
/// errorCode 2, for an endpoint that is stopping.
struct ResultError {
    /// The error's number; 0 for none.
    int errorCode = 0;
    /// Who set the error, such as "qel-broker".
    std::string errorSource;
    /// What went wrong, in words.
    std::string errorMessage;
};

/// Everything of a Result but its success flag.
struct ResultMessage {
    /// Ties a reply to its request.
    std::string guid;
    /// The command and its data or answer.
    Notification response;
    /// The error, when there was one.
    ResultError errorCode;
};

/// A message as it crosses the wire: a request or its reply.
/// A default Result is the "empty" Result the endpoints return on failure.
class QELHALVEX_API Result {
public:
    /// An empty record.
    Result();
    /// A copy of `other`.
    Result(const Result& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    Result(Result&& other) noexcept;
    /// Releases what the object holds.
    ~Result();
    /// Makes this a copy of `other`.
    Result& operator=(const Result& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    Result& operator=(Result&& other) noexcept;

    /// True for a successful request or reply.
    bool isSuccess;
    /// The guid, the command and data, and the error.
    ResultMessage message;
};

} // namespace Torvel::Qel::Halvex

#endif
