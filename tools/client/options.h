#ifndef QEL_TOOLS_CLIENT_OPTIONS_H
#define QEL_TOOLS_CLIENT_OPTIONS_H

#include <string>
#include <vector>

#include <torvel/qel/halvex/transport.h>

namespace qelclient {

struct ClientOptions {
    // The transport, as ConnectionDetails::method.
    int method = Torvel::Qel::Halvex::kMethodIpc;
    // ipc: the elevated broker (1) or the shared-user broker (0).
    int elevated = 1;
    // tcp: the broker's port.
    std::string port;
    // One request (--command), or one per line of standard input (--stdin).
    bool fromStdin = false;
    std::string command;
    std::string data;
    // Or the requests of a qel-broker --record file (--replay).
    std::string replayFile;
    // -1: SendAndWait and its own limit; otherwise Send + WaitForMessage.
    int timeoutMs = -1;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    bool ok = false;
    std::string error;
    ClientOptions options;
};

// Reads the command line without the program name.
ParsedOptions ParseClientOptions(const std::vector<std::string>& args);

// The text of --help.
std::string ClientUsage();

// Splits one line of --stdin input into its command (the first word, after
// any leading blanks) and data (the rest after the one blank that ends the
// command, further blanks included). A trailing CR is dropped. False for a
// blank line.
bool SplitRequestLine(std::string line, std::string& command, std::string& data);

} // namespace qelclient

#endif
