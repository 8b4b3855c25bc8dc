/*
 * Turns the command line into a BrokerOptions, or into one error line at the first thing it cannot
 * accept. A single loop reads each option, fetches its value first where it takes one, checks it
 * and stores it; checks that involve two options wait until the loop is done, so the order of the
 * arguments does not matter there. Defaults come from BrokerOptions itself, except the ipc socket
 * name, which is filled in last. The usage text is kept here too and has to follow the parser by
 * hand.
 */
#include "broker/options.h"

#include <climits>

#include "broker/instance_lock.h"
#include "common/arguments.h"

namespace qelbroker {

namespace {

// The result's ok keeps its initial false, and its options are fresh defaults: whatever was read
// before the error is dropped, so callers must look at ok first.
ParsedOptions failure(std::string error)
{
    ParsedOptions parsed;
    parsed.error = std::move(error);
    return parsed;
}

} // namespace

// Refuses ".." anywhere, not just as the whole name, so "a..b" fails too, while "a.b" passes. The
// backslash is refused on every platform, and bytes from 0x80 up pass, which lets UTF-8 names
// through.
bool IsSafeSocketName(const std::string& name)
{
    // A lone "." needs its own test, since the search for ".." does not find it; the name ".." is
    // caught by the search.
    if (name.empty() || name == "." || name.find("..") != std::string::npos)
        return false;
    for (char c : name) {
        // Plain char may be signed: byte 0xC3 would then be negative, count as below 0x20 and be
        // refused as a control character.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

ParsedOptions ParseBrokerOptions(const std::vector<std::string>& args)
{
    qeltools::Arguments arguments(args);
    BrokerOptions options;
    // The method already starts as ipc, so options alone cannot tell a given --ipc from the
    // default; this flag can.
    bool transportGiven = false;
    bool nameGiven = false;

    while (!arguments.done()) {
        const std::string option = arguments.option();
        std::string value;
        // An option that takes a value must be listed here as well as have a branch below. Without
        // its entry here the branch would work on an empty string, as the value is fetched before
        // the chain starts.
        const bool takesValue = option == "--ipc" || option == "--tcp" || option == "--name"
            || option == "--callback-port" || option == "--session-idle-ms" || option == "--max-sessions"
            || option == "--route" || option == "--route-timeout-ms" || option == "--replies"
            || option == "--record" || option == "--record-data-limit";
        if (takesValue && !arguments.value(value))
            return failure("option '" + option + "' needs a value");

        if (option == "--help" || option == "-h") {
            // Parsing goes on after --help, and likewise after --version: "--help --bogus" still
            // ends in an error, and main then exits 2 without printing the usage.
            options.help = true;
        } else if (option == "--version") {
            options.version = true;
        } else if (option == "--quiet") {
            options.quiet = true;
        } else if (option == "--ipc" || option == "--tcp") {
            // A second transport is refused even when it repeats the first. Most other settings
            // simply take the last value given, so "--name a --name b" ends with "b".
            if (transportGiven)
                return failure("give one of --ipc and --tcp, once");
            transportGiven = true;
            if (option == "--ipc") {
                options.method = halvex::kMethodIpc;
                if (value == "elevated")
                    options.elevated = true;
                else if (value == "shared-user")
                    options.elevated = false;
                else
                    return failure("--ipc takes 'elevated' or 'shared-user', not '" + value + "'");
            } else {
                // long long holds the parsed number until its range is checked; a port is then
                // stored as text.
                long long port = 0;
                if (!qeltools::ParseNumber(value, 0, 65535, port))
                    return failure(
                        "--tcp takes a port number from 0 to 65535 (0: any free port), not '" + value + "'");
                options.method = halvex::kMethodTcp;
                // Port 0 becomes "*", the transport's form for a port the system picks; 5555
                // becomes "5555". Writing the number out again also gives this port and the
                // callback port the same form, which the comparison after the loop relies on.
                options.port = port == 0 ? "*" : std::to_string(port);
            }
        } else if (option == "--name") {
            // An empty name fails this check too, so an empty options.name after the loop means
            // that --name was not given.
            if (!IsSafeSocketName(value))
                return failure(
                    "--name takes a plain file name (no '/', '\\', '..' or control characters), not '" + value
                    + "'");
            options.name = value;
            nameGiven = true;
        } else if (option == "--callback-port") {
            long long port = 0;
            if (!qeltools::ParseNumber(value, 0, 65535, port))
                return failure("--callback-port takes a port number from 0 to 65535, not '" + value + "'");
            // 0: any free port, a fresh one for each session, as without
            // the option.
            options.callbackPort = port == 0 ? std::string() : std::to_string(port);
        } else if (option == "--session-idle-ms") {
            long long ms = 0;
            // The bound of INT_MAX is what makes the narrowing to int below lossless.
            if (!qeltools::ParseNumber(value, 1, INT_MAX, ms))
                return failure("--session-idle-ms takes a number of milliseconds from 1 to "
                    + std::to_string(INT_MAX) + ", not '" + value + "'");
            options.sessionIdleMs = static_cast<int>(ms);
        } else if (option == "--max-sessions") {
            long long count = 0;
            if (!qeltools::ParseNumber(value, 1, 100000, count))
                return failure("--max-sessions takes a number from 1 to 100000, not '" + value + "'");
            options.maxSessions = static_cast<int>(count);
        } else if (option == "--route") {
            Route route;
            std::string error;
            // ParseRoute words its own error, naming the bad part, so it is passed on unchanged.
            if (!ParseRoute(value, route, error))
                return failure(error);
            // "*" is compared like any other command, so at most one catch-all gets in. With each
            // command unique, the order of the routes has no effect on which one FindRoute
            // returns.
            for (const Route& earlier : options.routes)
                if (earlier.command == route.command)
                    return failure("--route: a second route for '" + route.command + "'");
            options.routes.push_back(route);
        } else if (option == "--route-timeout-ms") {
            long long ms = 0;
            if (!qeltools::ParseNumber(value, 1, 3600000, ms))
                return failure("--route-timeout-ms takes a number of milliseconds from 1 to 3600000, not '"
                    + value + "'");
            options.routeTimeoutMs = static_cast<int>(ms);
        } else if (option == "--replies" || option == "--record") {
            // An empty file name in BrokerOptions means no file at all, so accepting one here
            // would silently switch the feature off instead of reporting the mistake.
            if (value.empty())
                return failure("option '" + option + "' needs a file name");
            (option == "--replies" ? options.repliesFile : options.recordFile) = value;
        } else if (option == "--record-data-limit") {
            // 0 is allowed here, unlike for the time limits and the session count: it means that
            // no message data is kept in the record.
            long long bytes = 0;
            if (!qeltools::ParseNumber(value, 0, INT_MAX, bytes))
                return failure("--record-data-limit takes a number of bytes from 0 to "
                    + std::to_string(INT_MAX) + ", not '" + value + "'");
            options.recordDataLimit = static_cast<std::size_t>(bytes);
        } else {
            return failure("unknown option '" + option + "'");
        }
        // Runs after every branch, so a value given to a flag such as --quiet is reported instead
        // of being ignored.
        if (arguments.hasUnusedValue())
            return failure("option '" + option + "' takes no value");
    }

    // Held back until the loop is done because either option may come first: "--name a --tcp 5555"
    // and "--tcp 5555 --name a" fail alike.
    if (options.method == halvex::kMethodTcp && nameGiven)
        return failure("--name goes with --ipc; over TCP the broker is found by its port");
    // "--callback-port 0" was stored as an empty string, the same as not giving it, so it passes
    // here even with ipc.
    if (options.method == halvex::kMethodIpc && !options.callbackPort.empty())
        return failure("--callback-port goes with --tcp");
    // Comparing text is enough, as both come from std::to_string: 5555 twice is refused. With 0
    // for both, "*" is compared with an empty string and passes.
    if (options.method == halvex::kMethodTcp && options.callbackPort == options.port)
        return failure("--callback-port must differ from the --tcp port");
    // Process 4321 gets "qel-broker-4321"; the id keeps the names of brokers running side by side
    // on one system apart. Over tcp the name stays empty.
    if (options.method == halvex::kMethodIpc && options.name.empty())
        options.name = "qel-broker-" + std::to_string(OwnProcessId());

    // The one place that sets ok, reached only when each option and each combination has passed.
    ParsedOptions parsed;
    parsed.ok = true;
    parsed.options = std::move(options);
    return parsed;
}

// The defaults and ranges in the text are typed in, not taken from the code: 300000, 64, 10000 and
// 65536 repeat the initial values in BrokerOptions, and the limits repeat those in
// ParseBrokerOptions. A change to one needs the other. The text ends with a newline of its own, so
// main adds none.
std::string BrokerUsage()
{
    return R"(Usage: qel-broker [--ipc elevated|shared-user | --tcp PORT] [options]

A reference broker for QelHalvex clients. It answers each "ConnectTo-Qel"
handshake with a callback socket of its own for that client (a session) and
serves the client's requests there. Who answers a request, first match:
  1. its route (--route): a host's server endpoint, which gets the request
     as it came and whose reply goes back as it came
  2. its canned reply (--replies)
  3. the broker: Echo answers with the request's data; WhoAmI with what
     the handshake told about the client (JSON)
  4. anything else gets an unsuccessful reply with error code 404.

Transport (default: --ipc elevated):
  --ipc elevated|shared-user
                 publish the socket name in the machine-wide store as
                 razudez-elevatedsocket or razudez-usersocket and listen in
                 <data folder>/Torvel/Qel/Broker/{Elevated|SharedUser}/
  --tcp PORT     listen on tcp://127.0.0.1:PORT (0: any free port, shown
                 when ready); QELHALVEX_TCP_BIND=all listens on tcp://*:PORT,
                 every interface

Options:
  --name NAME    ipc socket name (default: qel-broker-<pid>); a plain file name
  --callback-port PORT
                 tcp: serve sessions on this one port instead of a fresh port
                 each; one session at a time, so a handshake while a session
                 holds the port is refused until that session has ended.
                 0: a fresh free port for each session (the default)
  --session-idle-ms N
                 end a session after N ms without requests (default 300000);
                 a session also ends once its client has gone
  --max-sessions N
                 at most N sessions at once (default 64); a handshake beyond
                 that, or while too few descriptors are left for a session,
                 gets an unsuccessful reply (503) naming the limit
  --route COMMAND=ADDRESS
                 forward requests with COMMAND to the server endpoint at
                 ADDRESS (ipc://PATH or tcp://HOST:PORT), any host's server;
                 COMMAND * takes every command without a route of its own.
                 Repeatable. Unsuccessful replies: 502 when no server takes
                 the request, or it answers with another guid or no
                 envelope; 504 when it does not answer in time
  --route-timeout-ms N
                 how long a route's server may take, connecting included
                 (default 10000); the session stays usable after a time-out
  --replies FILE canned replies, JSON Lines: one object per line such as
                 {"command":"Ping","data":"pong"}, with "command" required
                 and "data" (default ""), "isSuccess" (default true),
                 "errorCode", "errorSource", "errorMessage"; a bad line
                 stops the start, naming its number
  --record FILE  append every request and reply of every session to FILE
                 as JSON Lines, one write per line (made with mode 0600);
                 qel-client --replay FILE sends its requests again
  --record-data-limit N
                 keep at most N bytes of each message's data in the record
                 (default 65536); "dataSize" holds the whole size
  --quiet        no log lines on standard error
  --help         this text
  --version      the version

When ready, one line "qel-broker: listening on ..." goes to standard output.
SIGINT, SIGTERM or SIGHUP stops the broker: it withdraws its published value,
removes its socket files and exits 0. Bad options exit 2; failing to start
exits 1, also while another broker serves the same role (ipc) or port.

POSIX store: QELHALVEX_STORE_ROOT (default /var/lib/torvel/registry) and
QELHALVEX_DATA_DIR (default /var/lib). Their layout: docs/store.md in the
installed documentation, <prefix>/share/doc/qelhalvex (see man qel-broker).
)";
}

} // namespace qelbroker
