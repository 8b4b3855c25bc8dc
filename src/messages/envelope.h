#ifndef QELHALVEX_MESSAGES_ENVELOPE_H
#define QELHALVEX_MESSAGES_ENVELOPE_H

#include <string>
#include <string_view>

#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"

namespace Torvel::Qel::Halvex {

// The envelope text of `result`: one compact JSON object with seven flat
// keys in ascending byte order. Errors of the JSON library and
// std::bad_alloc reach the caller.
std::string SerializeResult(const Result& result);

// The envelope text of a request: exactly SerializeResult of a Result that
// carries `notification` under `guid`, with isSuccess false and no error,
// without copying the notification into a Result first.
std::string SerializeRequest(const std::string& guid, const Notification& notification);

// The Result that `text` holds. Never throws. A text that is not JSON gives
// a default Result; JSON that cannot be read gives isSuccess false and
// message.response.data "InvalidJson", keeping the fields read before the
// failure.
Result DeserializeResult(std::string text);

// The same over bytes that need not be copied into a text first.
Result DeserializeResult(std::string_view text);

} // namespace Torvel::Qel::Halvex

#endif
