#ifndef QELHALVEX_ENDPOINTS_ENVELOPE_FRAME_H
#define QELHALVEX_ENDPOINTS_ENVELOPE_FRAME_H

#include <zmq.hpp>

#include "messages/envelope.h"
#include "torvel/qel/halvex/result.h"

namespace Torvel::Qel::Halvex::detail {

// A frame of exactly the envelope's length with the envelope written
// straight into it. Throws zmq::error_t when the frame cannot be made.
zmq::message_t EnvelopeFrame(const EnvelopeText& envelope);

// The Result that a received frame holds, read in place. Never throws.
Result ReadEnvelopeFrame(const zmq::message_t& frame);

} // namespace Torvel::Qel::Halvex::detail

#endif
