#ifndef TORVEL_QEL_HALVEX_TRANSPORT_H
#define TORVEL_QEL_HALVEX_TRANSPORT_H

/// \file
/// The transports an endpoint speaks, by the method number that
/// ConnectionDetails carries: their names, the addresses a server binds and a
/// client connects to, and which names each takes. A broker or a tool builds
/// its addresses and checks its options with these, as the library's own
/// endpoints do. Any thread may call them; they throw only std::bad_alloc.

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// ConnectionDetails::method of TCP.
inline constexpr int kMethodTcp = 0;
/// ConnectionDetails::method of ipc.
inline constexpr int kMethodIpc = 1;

/// "tcp" or "ipc"; null for a method no transport has.
QELHALVEX_API const char* TransportName(int method) noexcept;

/// What a server of `method` binds for `name`: "tcp://127.0.0.1:" + port
/// ("tcp://*:" + port while QELHALVEX_TCP_BIND=all, read at each call), or
/// "ipc://" + path. Empty for a method no transport has.
QELHALVEX_API std::string TransportBindAddress(int method, const std::string& name);

/// What a client of `method` connects to for `name`: "tcp://localhost:" +
/// port, or "ipc://" + path. Empty for a method no transport has.
QELHALVEX_API std::string TransportConnectAddress(int method, const std::string& name);

/// True when a server of `method` takes `name`: over TCP a port from 0 to
/// 65535 in decimal digits only, or "*" (0 and "*": one the system picks);
/// over ipc any text (the bind itself refuses a path it cannot use). False
/// for a method no transport has.
QELHALVEX_API bool IsTransportBindName(int method, const std::string& name) noexcept;

/// The same for a client: over TCP a port from 1 to 65535 in decimal digits
/// only; over ipc any text.
QELHALVEX_API bool IsTransportConnectName(int method, const std::string& name) noexcept;

} // namespace Torvel::Qel::Halvex

#endif
