#ifndef QEL_TOOLS_BROKER_COMMANDS_H
#define QEL_TOOLS_BROKER_COMMANDS_H

#include <string>

#include <torvel/qel/halvex.h>

namespace qelbroker {

using Torvel::Qel::Halvex::ConnectionDetails;
using Torvel::Qel::Halvex::Result;

// The errorSource of every unsuccessful reply the broker makes.
extern const char kErrorSource[];

// Error codes of the broker's unsuccessful replies.
enum ErrorCode : int {
    kMalformedRequest = 400,
    kUnknownCommand = 404,
    kCallbackPortBusy = 409,
    // A route's server is not there or answered with no reply of its own.
    kRouteFailed = 502,
    kSessionUnavailable = 503,
    // A route's server gave no reply within the route time limit.
    kRouteTimedOut = 504,
};

// True when `request` is not a request the broker can answer: a frame that
// is no envelope, an envelope the reader gave up on ("InvalidJson"), or one
// without a guid. A request whose data is the text "InvalidJson" reads the
// same as one that could not be read, and is refused too.
bool IsMalformed(const Result& request);

// An unsuccessful reply to `request`: its guid and command, no data, and the
// error fields.
Result Failure(const Result& request, int code, const std::string& message);

// The text of the answer (400) to a message of several frames, which is
// acted on in no part.
std::string SeveralFramesRefusal(int frames);

// The reply of a session to `request`, from the client `client` said it was
// in its handshake: "Echo", "WhoAmI", or a failure.
Result AnswerSessionRequest(const Result& request, const ConnectionDetails& client);

// What the broker knows of `client`, as one compact JSON object:
// clientProcessId, extensionId, extensionName, extensionVersion, sdkVersion,
// sdkLanguage, type, method and name.
std::string DescribeClient(ConnectionDetails client);

} // namespace qelbroker

#endif
