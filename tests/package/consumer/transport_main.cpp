// The transport calls as a broker outside the tree uses them: its addresses
// and its option checks. Exits 0 when every case holds, naming each that
// does not otherwise.

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <torvel/qel/halvex.h>

using namespace Torvel::Qel::Halvex;

namespace {

// Decides the exit code once all cases have run.
int failures = 0;

// Carries on after a failed case, so one run reports them all. Some of the texts passed in state
// the wrong result itself, as in "an unknown method has a name".
void expect(bool holds, const std::string& what)
{
    if (!holds) {
        std::cerr << "transport_app: " << what << std::endl;
        ++failures;
    }
}

} // namespace

int main()
{
    expect(std::strcmp(TransportName(kMethodTcp), "tcp") == 0, "name of tcp");
    expect(std::strcmp(TransportName(kMethodIpc), "ipc") == 0, "name of ipc");
    expect(TransportName(7) == nullptr, "an unknown method has a name");

    expect(TransportBindAddress(kMethodTcp, "5555") == "tcp://127.0.0.1:5555", "tcp bind address");
    expect(TransportBindAddress(kMethodIpc, "/run/q.sock") == "ipc:///run/q.sock", "ipc bind address");
    expect(TransportConnectAddress(kMethodTcp, "5555") == "tcp://localhost:5555", "tcp connect address");
    expect(TransportConnectAddress(kMethodIpc, "/run/q.sock") == "ipc:///run/q.sock", "ipc connect address");
    // Unknown methods give empty addresses, whereas their name is a null pointer.
    expect(TransportBindAddress(-1, "x").empty() && TransportConnectAddress(2, "x").empty(),
        "an unknown method has addresses");

    struct Case {
        const char* name;
        bool bind;
        bool connect;
    };
    // "0" and "*" let the system pick a port, which works for binding but gives a client nothing
    // to connect to. 65535 is the highest 16-bit port, so 65536 is refused. A sign, a trailing
    // space or a hex prefix is refused as well.
    const Case tcpCases[] = { { "0", true, false }, { "*", true, false }, { "1", true, true },
        { "65535", true, true }, { "65536", false, false }, { "", false, false }, { "+80", false, false },
        { "80 ", false, false }, { "0x50", false, false } };
    for (const Case& c : tcpCases) {
        expect(
            IsTransportBindName(kMethodTcp, c.name) == c.bind, std::string("tcp bind name '") + c.name + "'");
        expect(IsTransportConnectName(kMethodTcp, c.name) == c.connect,
            std::string("tcp connect name '") + c.name + "'");
    }
    // "*" has no special meaning for ipc, so even connecting accepts it.
    expect(IsTransportBindName(kMethodIpc, "any/path") && IsTransportConnectName(kMethodIpc, "*"),
        "ipc takes any name");
    expect(!IsTransportBindName(5, "1") && !IsTransportConnectName(5, "1"), "an unknown method takes names");

    // The environment setting is read at each call.
    setenv("QELHALVEX_TCP_BIND", "all", 1);
    expect(TransportBindAddress(kMethodTcp, "5555") == "tcp://*:5555", "QELHALVEX_TCP_BIND=all");
    expect(TransportBindAddress(kMethodIpc, "p") == "ipc://p", "QELHALVEX_TCP_BIND=all and ipc");
    unsetenv("QELHALVEX_TCP_BIND");
    expect(TransportBindAddress(kMethodTcp, "5555") == "tcp://127.0.0.1:5555", "after QELHALVEX_TCP_BIND");
    return failures == 0 ? 0 : 1;
}
