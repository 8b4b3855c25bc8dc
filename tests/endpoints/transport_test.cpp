/*
 * Checks which names the TCP and IPC transports accept, and how a transport is found by its method
 * number. One table drives the TCP checks, with separate answers for listening and connecting
 * because some names suit only one side. The lookup test walks the registered entries and then
 * tries numbers outside them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "endpoints/transport.h"

namespace detail = Torvel::Qel::Halvex::detail;

namespace {

struct PortCase {
    std::string text;
    bool listen;
    bool connect;
};

// "0" and "*" let the system pick a port, which works for a listener but gives a client nothing to
// connect to. The last text needs its explicit length of 2, or it would end at the NUL and become
// the valid "5".
const PortCase kPortCases[] = {
    { "0", true, false },
    { "1", true, true },
    { "5555", true, true },
    { "65535", true, true },
    { "00080", true, true },
    { "*", true, false },
    { "65536", false, false },
    { "99999", false, false },
    { "4294967297", false, false }, // wraps to 1 in 32 bits
    { "18446744073709551617", false, false }, // wraps to 1 in 64 bits
    { "-1", false, false },
    { "+5", false, false },
    { " 5", false, false },
    { "5 ", false, false },
    { "5x", false, false },
    { "0x10", false, false },
    { "1e3", false, false },
    { "", false, false },
    { "**", false, false },
    { "*5", false, false },
    { std::string("5\0", 2), false, false },
};

} // namespace

TEST(TransportTest, tcp_names_are_ports_the_text_means_exactly)
{
    const detail::Transport& tcp = detail::TcpTransport();
    for (const PortCase& c : kPortCases) {
        SCOPED_TRACE("'" + c.text + "'");
        EXPECT_EQ(tcp.acceptsBindName(c.text), c.listen);
        EXPECT_EQ(tcp.acceptsConnectName(c.text), c.connect);
    }
}

TEST(TransportTest, ipc_names_are_left_to_the_transport)
{
    const detail::Transport& ipc = detail::IpcTransport();
    for (const std::string name : { "alpha", "/tmp/x y", "99999", "" }) {
        EXPECT_TRUE(ipc.acceptsBindName(name)) << name;
        EXPECT_TRUE(ipc.acceptsConnectName(name)) << name;
    }
}

TEST(TransportTest, each_method_has_one_entry_and_unknown_ones_none)
{
    std::set<int> methods;
    for (const detail::Transport& entry : detail::transports().entries) {
        // insert reports false in second when the method number is already in the set, which
        // exposes a duplicate entry.
        EXPECT_TRUE(methods.insert(entry.method).second) << entry.name;
        EXPECT_EQ(detail::FindTransport(entry.method), &entry);
    }
    EXPECT_EQ(methods, (std::set<int> { 0, 1 }));
    for (int unknown : { -1, 2, 100 })
        EXPECT_EQ(detail::FindTransport(unknown), nullptr) << unknown;
}
