/*
 * Turns the command line into a ClientOptions value, and lines of standard input into requests.
 * ParseClientOptions walks the arguments once, storing each option as it comes and leaving at the
 * first error, then checks the combination of options when the walk is over. The outcome travels
 * in ParsedOptions, whose options are to be used only when ok is true. SplitRequestLine is
 * independent of that parse and is called per input line while the client runs with --stdin.
 */
#include "client/options.h"

#include <climits>

#include "common/arguments.h"

namespace qelclient {

namespace {

// ok keeps its default of false and the options stay at their defaults, so a half-parsed command
// line never reaches the caller.
ParsedOptions failure(std::string error)
{
    ParsedOptions parsed;
    parsed.error = std::move(error);
    return parsed;
}

// A CR is not a blank here, so SplitRequestLine has to drop a trailing one itself before it looks
// for words.
bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

} // namespace

ParsedOptions ParseClientOptions(const std::vector<std::string>& args)
{
    qeltools::Arguments arguments(args);
    ClientOptions options;
    // These flags record that an option was present, which its value cannot show: "--ipc elevated"
    // equals the defaults, and --data with an empty text leaves data as it was.
    bool transportGiven = false;
    bool commandGiven = false;
    bool dataGiven = false;

    while (!arguments.done()) {
        const std::string option = arguments.option();
        std::string value;
        const bool takesValue = option == "--ipc" || option == "--tcp" || option == "--command"
            || option == "--data" || option == "--timeout-ms" || option == "--replay";
        // The value is fetched here, ahead of the branches, so that they can all rely on it. For
        // an option that takes none, the && leaves the argument reader untouched.
        if (takesValue && !arguments.value(value))
            return failure("option '" + option + "' needs a value");

        if (option == "--help" || option == "-h") {
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--stdin") {
            options.fromStdin = true;
        } else if (option == "--ipc" || option == "--tcp") {
            if (transportGiven)
                return failure("give one of --ipc and --tcp, once");
            transportGiven = true;
            if (option == "--ipc") {
                options.method = Torvel::Qel::Halvex::kMethodIpc;
                if (value == "elevated")
                    options.elevated = 1;
                else if (value == "shared-user")
                    options.elevated = 0;
                else
                    return failure("--ipc takes 'elevated' or 'shared-user', not '" + value + "'");
            } else {
                long long port = 0;
                if (!qeltools::ParseNumber(value, 1, 65535, port))
                    return failure("--tcp takes a port number from 1 to 65535, not '" + value + "'");
                options.method = Torvel::Qel::Halvex::kMethodTcp;
                // The port is stored as text made from the checked number, not as the text the
                // user typed.
                options.port = std::to_string(port);
            }
        } else if (option == "--command") {
            if (value.empty())
                return failure("--command needs a command name");
            options.command = value;
            commandGiven = true;
        } else if (option == "--replay") {
            // An empty replayFile stands for "no --replay" in the check after the loop and in the
            // client's run, so an empty name must not get through.
            if (value.empty())
                return failure("--replay needs a file name");
            options.replayFile = value;
        } else if (option == "--data") {
            options.data = value;
            dataGiven = true;
        } else if (option == "--timeout-ms") {
            long long ms = 0;
            // The upper bound makes the cast to int lossless. The lower bound of 0 keeps negative
            // numbers out, since -1 in timeoutMs means that no limit was given.
            if (!qeltools::ParseNumber(value, 0, INT_MAX, ms))
                return failure("--timeout-ms takes a number of milliseconds from 0 to "
                    + std::to_string(INT_MAX) + ", not '" + value + "'");
            options.timeoutMs = static_cast<int>(ms);
        } else {
            return failure("unknown option '" + option + "'");
        }
        // Checked after the branch, once it is known that the option exists; an unknown option has
        // already been reported as such.
        if (arguments.hasUnusedValue())
            return failure("option '" + option + "' takes no value");
    }

    // A request for help or the version needs no request source, so these checks are passed over.
    // Errors found in the loop still win, even when --help is also given.
    if (!options.help && !options.version) {
        // Counts the request sources given, which must come to exactly one: no source gives 0,
        // --command with --stdin gives 2, and both fail. Repeating --command still counts as 1,
        // and the last one holds.
        if ((commandGiven ? 1 : 0) + (options.fromStdin ? 1 : 0) + (options.replayFile.empty() ? 0 : 1) != 1)
            return failure("give either --command CMD or --stdin, or --replay FILE: one of them");
        if (dataGiven && !commandGiven)
            return failure("--data goes with --command");
    }
    ParsedOptions parsed;
    parsed.ok = true;
    parsed.options = std::move(options);
    return parsed;
}

bool SplitRequestLine(std::string line, std::string& command, std::string& data)
{
    // getline removes only the LF, so a line from a CRLF file still ends in CR, which would
    // otherwise end up in the data or make a blank line look like a command.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    std::string::size_type start = 0;
    while (start < line.size() && isBlank(line[start]))
        ++start;
    // Nothing but blanks: command and data keep their former values, so the caller must not use
    // them.
    if (start == line.size())
        return false;
    std::string::size_type end = start;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    // For "  get  a b", start is 2 and end is 5, giving the command "get". Skipping one blank
    // moves end to 6, and the data is " a b" with its second blank kept.
    command = line.substr(start, end - start);
    // One blank ends the command; the rest is the data, blanks and all.
    if (end < line.size())
        ++end;
    // For a lone word, end equals the line's size, which substr accepts and answers with an empty
    // string. Stepping past the size would make it throw, hence the test before the increment.
    data = line.substr(end);
    return true;
}

std::string ClientUsage()
{
    return R"(Usage: qel-client [--ipc elevated|shared-user | --tcp PORT]
                  (--command CMD [--data TEXT] | --stdin | --replay FILE)
                  [--timeout-ms N]

Connects to a QelHalvex broker through the "ConnectTo-Qel" handshake and
sends requests on the callback socket the broker names, printing the
handshake record, the callback address, and each request and reply.

Transport (default: --ipc elevated):
  --ipc elevated|shared-user
                 find the broker through the socket name it published in the
                 machine-wide store (razudez-elevatedsocket or
                 razudez-usersocket)
  --tcp PORT     the broker at tcp://localhost:PORT

Requests:
  --command CMD  send one request with command CMD
  --data TEXT    its data (default: empty)
  --stdin        send one request per line of standard input: the first word
                 is the command, and the rest of the line after the one blank
                 that ends it is its data, with any further blanks; blank
                 lines are skipped
  --replay FILE  send the requests of a qel-broker --record file again, in
                 its order, and say for each whether its reply is the
                 recorded one, naming each field that differs (isSuccess,
                 errorCode, errorSource, errorMessage, data); the guids are
                 new. A request whose data the record cut is not sent
  --timeout-ms N give up on a reply after N ms (default: the library's limit
                 of 60000 ms); the library checks the limit after each of its
                 1000 ms poll slices, so the wait ends at the first slice
                 boundary past N ms.
                 The handshake always waits at most 10 s (10000 ms) for the
                 broker's answer: that limit is fixed in the library, and
                 --timeout-ms does not change it.
  --help         this text
  --version      the version

Exit status: 0 every reply successful, 1 a reply unsuccessful, 2 bad
options, 3 the handshake failed, 4 no reply to a request (none came in
time, or the one that came carried another guid). With --replay: 0 every
reply as recorded, 1 a reply differs, 2 also for a record that cannot be
read.

POSIX store: QELHALVEX_STORE_ROOT (default /var/lib/torvel/registry) and
QELHALVEX_DATA_DIR (default /var/lib). Their layout: docs/store.md in the
installed documentation, <prefix>/share/doc/qelhalvex (see man qel-client).
)";
}

} // namespace qelclient
