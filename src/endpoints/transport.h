#ifndef QELHALVEX_ENDPOINTS_TRANSPORT_H
#define QELHALVEX_ENDPOINTS_TRANSPORT_H

#include <cstdlib>
#include <cstring>
#include <string>

// The transports an endpoint speaks, one table entry each: the method number
// that ConnectionDetails carries, the address prefixes, and which names the
// transport takes. Hosts and the tools reach it through the exported calls
// of torvel/qel/halvex/transport.h.
//
// Adding a transport: a method constant (and its public twin), a name check
// if it needs one, an entry in transports(), and the tools' option for it.

namespace Torvel::Qel::Halvex::detail {

// ConnectionDetails::method values.
inline constexpr int kMethodTcp = 0;
inline constexpr int kMethodIpc = 1;

// Any text: the transport itself refuses what it cannot use.
inline bool AnyName(const std::string&) noexcept
{
    return true;
}

// True when `text` is decimal digits only, with a value from `lowest` to
// 65535. No sign, blank, base prefix or trailing character.
inline bool IsPortNumber(const std::string& text, unsigned lowest) noexcept
{
    if (text.empty())
        return false;
    unsigned long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return false;
    }
    return value >= lowest;
}

// A port to listen on: 0 to 65535, or "*" (as 0: one the system picks).
inline bool IsListenPort(const std::string& text) noexcept
{
    return text == "*" || IsPortNumber(text, 0);
}

// A port to connect to: 1 to 65535.
inline bool IsConnectPort(const std::string& text) noexcept
{
    return IsPortNumber(text, 1);
}

// The environment setting that widens a TCP server from the loopback address
// to every interface: QELHALVEX_TCP_BIND=all. Unset, empty or any other value
// keeps loopback.
inline constexpr char kTcpBindSetting[] = "QELHALVEX_TCP_BIND";
inline constexpr char kTcpBindEveryInterface[] = "all";

struct Transport {
    int method;
    // Its name in the tools' options and messages.
    const char* name;
    // A server's address is bindPrefix + name.
    const char* bindPrefix;
    // The same when kTcpBindSetting asks for every interface; null when the
    // transport has no such choice.
    const char* everyInterfaceBindPrefix;
    // A client's address is connectPrefix + name (the broker's TCP port or a
    // callback connection).
    const char* connectPrefix;
    bool (*acceptsBindName)(const std::string&);
    bool (*acceptsConnectName)(const std::string&);
};

struct TransportTable {
    Transport entries[2];
};

inline const TransportTable& transports() noexcept
{
    static const TransportTable table { {
        { kMethodTcp, "tcp", "tcp://127.0.0.1:", "tcp://*:", "tcp://localhost:", &IsListenPort,
            &IsConnectPort },
        { kMethodIpc, "ipc", "ipc://", nullptr, "ipc://", &AnyName, &AnyName },
    } };
    return table;
}

// The entry for `method`, or null for a method no transport has.
inline const Transport* FindTransport(int method) noexcept
{
    for (const Transport& entry : transports().entries)
        if (entry.method == method)
            return &entry;
    return nullptr;
}

// True when the environment asks TCP servers to listen on every interface.
inline bool TcpBindsEveryInterface() noexcept
{
    const char* value = std::getenv(kTcpBindSetting);
    return value != nullptr && std::strcmp(value, kTcpBindEveryInterface) == 0;
}

// What a server of `transport` binds: bindPrefix + name, or the
// every-interface form when the setting asks for it.
inline std::string BindAddress(const Transport& transport, const std::string& name)
{
    const bool wide = transport.everyInterfaceBindPrefix != nullptr && TcpBindsEveryInterface();
    return (wide ? transport.everyInterfaceBindPrefix : transport.bindPrefix) + name;
}

inline const Transport& TcpTransport() noexcept
{
    return *FindTransport(kMethodTcp);
}

inline const Transport& IpcTransport() noexcept
{
    return *FindTransport(kMethodIpc);
}

inline bool IsIpc(int method) noexcept
{
    return method == kMethodIpc;
}

inline bool IsTcp(int method) noexcept
{
    return method == kMethodTcp;
}

} // namespace Torvel::Qel::Halvex::detail

#endif
