#ifndef QELHALVEX_MESSAGES_ENVELOPE_H
#define QELHALVEX_MESSAGES_ENVELOPE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "messages/flat_object_writer.h"
#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"

namespace Torvel::Qel::Halvex {

// The envelope text of a Result, measured first so that it can be written
// straight into a buffer of its exact size (a message frame). The fields
// are viewed, not copied: they must outlive this object and stay unchanged.
class EnvelopeText {
public:
    explicit EnvelopeText(const Result& result) noexcept;

    // The envelope of a request: that of a Result carrying `notification`
    // under `guid`, with isSuccess false and no error.
    EnvelopeText(const std::string& guid, const Notification& notification) noexcept;

    EnvelopeText(const EnvelopeText&) = delete;
    EnvelopeText& operator=(const EnvelopeText&) = delete;

    std::size_t size() const noexcept { return text_.size(); }

    // Writes exactly size() bytes to `out`.
    void write(char* out) const noexcept { text_.write(out); }

    std::string str() const { return text_.str(); }

private:
    EnvelopeText(bool isSuccess, int errorCode, std::string_view errorMessage, std::string_view errorSource,
        std::string_view guid, std::string_view command, std::string_view data) noexcept;

    flat::OutMember members_[7];
    flat::ObjectText text_;
};

// The envelope text of `result`: one compact JSON object with seven flat
// keys in ascending byte order, byte for byte what JsonCpp's writer makes of
// them. Throws std::bad_alloc only.
std::string SerializeResult(const Result& result);

// The envelope text of a request: exactly SerializeResult of a Result that
// carries `notification` under `guid`, with isSuccess false and no error,
// without copying the notification into a Result first.
std::string SerializeRequest(const std::string& guid, const Notification& notification);

// The Result that `text` holds, as JsonCpp's default reader and its
// conversions make it. Never throws. A text that is not JSON gives a default
// Result; JSON that cannot be read gives isSuccess false and
// message.response.data "InvalidJson", keeping the fields read before the
// failure.
Result DeserializeResult(std::string text);

// The same over bytes read in place, such as a received frame.
Result DeserializeResult(std::string_view text);

} // namespace Torvel::Qel::Halvex

#endif
