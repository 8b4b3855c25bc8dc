/*
 * Looks a method number up in the internal transport table and answers from its entry. An unknown
 * method gives null, an empty string or false. Addresses are joined without checking the name,
 * which the two predicates do separately.
 */
#include "endpoints/transport.h"

#include "torvel/qel/halvex/transport.h"

namespace Torvel::Qel::Halvex {

static_assert(kMethodTcp == detail::kMethodTcp && kMethodIpc == detail::kMethodIpc,
    "the public method numbers are the table's");

const char* TransportName(int method) noexcept
{
    const detail::Transport* transport = detail::FindTransport(method);
    return transport != nullptr ? transport->name : nullptr;
}

std::string TransportBindAddress(int method, const std::string& name)
{
    const detail::Transport* transport = detail::FindTransport(method);
    // The environment setting is read at each call, so the TCP prefix can differ between calls.
    return transport != nullptr ? detail::BindAddress(*transport, name) : std::string();
}

std::string TransportConnectAddress(int method, const std::string& name)
{
    const detail::Transport* transport = detail::FindTransport(method);
    return transport != nullptr ? transport->connectPrefix + name : std::string();
}

bool IsTransportBindName(int method, const std::string& name) noexcept
{
    const detail::Transport* transport = detail::FindTransport(method);
    return transport != nullptr && transport->acceptsBindName(name);
}

bool IsTransportConnectName(int method, const std::string& name) noexcept
{
    const detail::Transport* transport = detail::FindTransport(method);
    // For TCP, "0" fails here though it passes as a bind name.
    return transport != nullptr && transport->acceptsConnectName(name);
}

} // namespace Torvel::Qel::Halvex
