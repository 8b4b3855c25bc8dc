/*
 * Converts between envelopes and ZeroMQ frames; the length comes from size() in both directions,
 * so no terminating NUL is needed.
 */
#include "endpoints/envelope_frame.h"

#include <string_view>

namespace Torvel::Qel::Halvex::detail {

zmq::message_t EnvelopeFrame(const EnvelopeText& envelope)
{
    zmq::message_t frame(envelope.size());
    envelope.write(static_cast<char*>(frame.data()));
    return frame;
}

Result ReadEnvelopeFrame(const zmq::message_t& frame)
{
    return DeserializeResult(std::string_view(static_cast<const char*>(frame.data()), frame.size()));
}

} // namespace Torvel::Qel::Halvex::detail
