#ifndef QELHALVEX_ENDPOINTS_HANDSHAKE_H
#define QELHALVEX_ENDPOINTS_HANDSHAKE_H

#include "torvel/qel/halvex/broker_side.h"

namespace Torvel::Qel::Halvex::detail {

// The command a client's first request carries. It has a time limit of its
// own, and brokers answer it with a ConnectToQelCommandResponse.
using Halvex::kHandshakeCommand;

} // namespace Torvel::Qel::Halvex::detail

#endif
