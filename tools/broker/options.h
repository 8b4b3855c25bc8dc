#ifndef QEL_TOOLS_BROKER_OPTIONS_H
#define QEL_TOOLS_BROKER_OPTIONS_H

#include <string>
#include <vector>

#include <torvel/qel/halvex/transport.h>

#include "broker/routes.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;

struct BrokerOptions {
    // The transport, as ConnectionDetails::method.
    int method = Torvel::Qel::Halvex::kMethodIpc;
    // ipc: the elevated broker (true) or the shared-user broker.
    bool elevated = true;
    // ipc: the socket name published in the store; empty until defaulted
    // by ParseBrokerOptions to "qel-broker-<pid>".
    std::string name;
    // tcp: the handshake port; "*" for one the system picks.
    std::string port;
    // tcp: the port of the callback socket; empty for a fresh port per
    // session.
    std::string callbackPort;
    int sessionIdleMs = 300000;
    // Sessions open at once; a handshake beyond them is refused.
    int maxSessions = 64;
    // Requests forwarded to host servers, and how long a route's server
    // may take to answer.
    std::vector<Route> routes;
    int routeTimeoutMs = 10000;
    // A JSON Lines file of canned replies; empty for none.
    std::string repliesFile;
    // The traffic record; empty for none. Its lines keep at most
    // recordDataLimit bytes of data each.
    std::string recordFile;
    std::size_t recordDataLimit = 65536;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    // Set when ok is false: what is wrong, in one line.
    std::string error;
    BrokerOptions options;
};

// Reads the command line without the program name. Never throws but
// std::bad_alloc.
ParsedOptions ParseBrokerOptions(const std::vector<std::string>& args);

// True when `name` can be a socket name: a single file name that cannot
// leave the broker's folder (not empty, not "." or "..", no '/', '\\',
// "..", or control characters).
bool IsSafeSocketName(const std::string& name);

// The text of --help.
std::string BrokerUsage();

} // namespace qelbroker

#endif
