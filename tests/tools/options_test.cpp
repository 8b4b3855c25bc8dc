/*
 * Checks option parsing for the broker and the client, the splitting of request lines, and the
 * escaping and cutting of peer text for the log. Most tests are tables: a row holds an input and
 * what must come of it, and a loop feeds the rows to the function under test. The parsers return a
 * result with ok, error and options, so a row either inspects the options or looks for a fragment
 * of the error. Nothing here opens a socket or starts a broker.
 */
#include <gtest/gtest.h>

#include "broker/log.h"
#include "broker/options.h"
#include "client/options.h"
#include "platform/process.h"

using qelbroker::ParseBrokerOptions;
using Torvel::Qel::Halvex::kMethodIpc;
using Torvel::Qel::Halvex::kMethodTcp;

namespace {

// Builds the argument vector a parser takes, so that table rows can be written as plain literals.
// The parsers are given options only, with no program name in front.
std::vector<std::string> words(std::initializer_list<const char*> list)
{
    return std::vector<std::string>(list.begin(), list.end());
}

} // namespace

TEST(BrokerOptionsTest, defaults_to_the_elevated_ipc_broker_named_after_its_process)
{
    const auto parsed = ParseBrokerOptions({});
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.method, kMethodIpc);
    EXPECT_TRUE(parsed.options.elevated);
    // The default name carries the process id, so the expected text has to be built at run time.
    EXPECT_EQ(parsed.options.name,
        "qel-broker-" + std::to_string(Torvel::Qel::Halvex::platform::CurrentProcessId()));
    EXPECT_EQ(parsed.options.sessionIdleMs, 300000);
    EXPECT_FALSE(parsed.options.quiet);
}

TEST(BrokerOptionsTest, reads_each_option_in_both_spellings)
{
    struct Case {
        std::vector<std::string> args;
        // Each row checks just the fields its arguments are about, so a new option needs a row and
        // a lambda but no change to the loop.
        std::function<void(const qelbroker::BrokerOptions&)> check;
    };
    // Rows mix "--name b1" with "--name=b.sock", as both forms must give the same result. Port 0
    // is not kept as a number: "--tcp=0" is stored as "*", the wildcard ZeroMQ binds to a free
    // port.
    const Case cases[] = {
        { words({ "--ipc", "shared-user", "--name", "b1" }),
            [](const auto& o) {
                EXPECT_FALSE(o.elevated);
                EXPECT_EQ(o.name, "b1");
            } },
        { words({ "--ipc=elevated", "--name=b.sock" }), [](const auto& o) { EXPECT_EQ(o.name, "b.sock"); } },
        { words({ "--tcp", "5555", "--callback-port", "5556" }),
            [](const auto& o) {
                EXPECT_EQ(o.method, kMethodTcp);
                EXPECT_EQ(o.port, "5555");
                EXPECT_EQ(o.callbackPort, "5556");
            } },
        { words({ "--tcp=0" }), [](const auto& o) { EXPECT_EQ(o.port, "*"); } },
        { words({ "--tcp", "1", "--callback-port", "0" }),
            [](const auto& o) { EXPECT_EQ(o.callbackPort, ""); } },
        { words({ "--session-idle-ms", "2147483647", "--quiet" }),
            [](const auto& o) {
                // 2147483647 is the largest 32-bit signed value and must still be accepted; the
                // refusal table below has 99999999999, which does not fit.
                EXPECT_EQ(o.sessionIdleMs, 2147483647);
                EXPECT_TRUE(o.quiet);
            } },
        { words({ "--help" }), [](const auto& o) { EXPECT_TRUE(o.help); } },
        { words({ "--version" }),
            [](const auto& o) {
                EXPECT_TRUE(o.version);
                EXPECT_FALSE(o.help);
            } },
    };
    for (const Case& c : cases) {
        // The rows share the same assertion lines, so the trace is what tells which arguments
        // failed.
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = ParseBrokerOptions(c.args);
        // An ASSERT ends the whole test, so a row that fails to parse keeps later rows from
        // running and its options are not inspected.
        ASSERT_TRUE(parsed.ok) << parsed.error;
        c.check(parsed.options);
    }
}

TEST(BrokerOptionsTest, refuses_bad_options_with_a_reason)
{
    struct Case {
        std::vector<std::string> args;
        // Only a fragment of the message, searched for in the error, so the wording around it may
        // change freely.
        const char* reason;
    };
    // Ports are tried just past the end (65536, where 65535 is the highest), below zero and with
    // trailing text. Other rows hold options that are valid alone but clash together, such as
    // --name with --tcp, or the same port 7 given twice.
    const Case cases[] = {
        { words({ "--frobnicate" }), "unknown option '--frobnicate'" },
        { words({ "serve" }), "unknown option 'serve'" },
        { words({ "--ipc" }), "needs a value" },
        { words({ "--ipc", "admin" }), "'elevated' or 'shared-user'" },
        { words({ "--tcp", "65536" }), "port number" },
        { words({ "--tcp", "-1" }), "port number" },
        { words({ "--tcp", "80x" }), "port number" },
        { words({ "--tcp", "1", "--ipc", "elevated" }), "one of --ipc and --tcp" },
        { words({ "--name", "" }), "plain file name" },
        { words({ "--name", "a/b" }), "plain file name" },
        { words({ "--name", "a\\b" }), "plain file name" },
        { words({ "--name", ".." }), "plain file name" },
        { words({ "--name", "x..y" }), "plain file name" },
        { words({ "--name", "." }), "plain file name" },
        { words({ "--name", "tab\there" }), "plain file name" },
        { words({ "--tcp", "1", "--name", "x" }), "--name goes with --ipc" },
        { words({ "--callback-port", "5" }), "--callback-port goes with --tcp" },
        { words({ "--tcp", "7", "--callback-port", "7" }), "must differ" },
        { words({ "--session-idle-ms", "0" }), "--session-idle-ms" },
        { words({ "--session-idle-ms", "99999999999" }), "--session-idle-ms" },
        { words({ "--quiet=yes" }), "takes no value" },
        { words({ "--version=2" }), "takes no value" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        const auto parsed = ParseBrokerOptions(c.args);
        EXPECT_FALSE(parsed.ok);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}

TEST(ClientOptionsTest, reads_and_refuses)
{
    auto parsed
        = qelclient::ParseClientOptions(words({ "--tcp", "6000", "--command", "Echo", "--data", "a b" }));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.method, 0);
    EXPECT_EQ(parsed.options.port, "6000");
    EXPECT_EQ(parsed.options.data, "a b");
    // Without --timeout-ms the value is -1, which no row sets explicitly.
    EXPECT_EQ(parsed.options.timeoutMs, -1);

    parsed
        = qelclient::ParseClientOptions(words({ "--ipc", "shared-user", "--stdin", "--timeout-ms", "250" }));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.options.method, 1);
    EXPECT_EQ(parsed.options.elevated, 0);
    EXPECT_TRUE(parsed.options.fromStdin);
    EXPECT_EQ(parsed.options.timeoutMs, 250);

    // --version alone needs no request.
    parsed = qelclient::ParseClientOptions(words({ "--version" }));
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_TRUE(parsed.options.version);

    struct Case {
        std::vector<std::string> args;
        const char* reason;
    };
    // Giving neither --command nor --stdin and giving both end in the same message. Rows about
    // other options include --stdin so that a missing request is not what gets reported. Port 0 is
    // refused here although the broker takes it, since a client needs a real port to connect to.
    const Case cases[] = {
        { words({}), "either --command CMD or --stdin" },
        { words({ "--command", "Echo", "--stdin" }), "either --command CMD or --stdin" },
        { words({ "--stdin", "--data", "x" }), "--data goes with --command" },
        { words({ "--command", "" }), "needs a command name" },
        { words({ "--tcp", "0", "--stdin" }), "port number" },
        { words({ "--timeout-ms", "soon", "--stdin" }), "--timeout-ms" },
        { words({ "--stdin", "--verbose" }), "unknown option" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        parsed = qelclient::ParseClientOptions(c.args);
        EXPECT_FALSE(parsed.ok);
        EXPECT_NE(parsed.error.find(c.reason), std::string::npos) << parsed.error;
    }
}

TEST(ClientOptionsTest, splits_request_lines_into_command_and_data)
{
    struct Case {
        const char* line;
        bool request;
        const char* command;
        const char* data;
    };
    // Leading blanks are skipped, then exactly one space or tab after the command is consumed and
    // the rest is kept as it stands, trailing spaces included. "Echo   three" has three spaces, so
    // two stay in the data. A final carriage return is dropped, and a line of blanks is no
    // request.
    const Case cases[] = {
        { "Echo hello world", true, "Echo", "hello world" },
        { "  WhoAmI", true, "WhoAmI", "" },
        { "Echo \t  spaced  out  ", true, "Echo", "\t  spaced  out  " },
        { "Echo   three", true, "Echo", "  three" },
        { "Echo\tx", true, "Echo", "x" },
        { "Echo ", true, "Echo", "" },
        { "Echo crlf\r", true, "Echo", "crlf" },
        { "", false, "", "" },
        { " \t ", false, "", "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Fresh strings for each row, so that text left by an earlier row cannot pass for a
        // result.
        std::string command;
        std::string data;
        ASSERT_EQ(qelclient::SplitRequestLine(c.line, command, data), c.request);
        // When the line holds no request, the contents of both outputs are left unchecked.
        if (c.request) {
            EXPECT_EQ(command, c.command);
            EXPECT_EQ(data, c.data);
        }
    }
}

TEST(BrokerLogTest, a_peer_s_field_is_logged_on_one_line_cut_at_a_character_with_its_size)
{
    const std::string euro = "\xE2\x82\xAC";
    // One byte short of the limit, so the character appended after it starts on the last byte
    // allowed and its other two bytes fall beyond. The size reported is that of the whole field:
    // the filler plus 3 bytes plus the 4 of "tail", hence the 7.
    const std::string cutAt(qelbroker::kLogFieldBytes - 1, 'a');
    const struct {
        std::string field;
        std::string logged;
    } cases[] = {
        { "qel-client", "qel-client" },
        { "line\nforged: x\r\x7F", "line\\x0aforged: x\\x0d\\x7f" },
        { std::string(qelbroker::kLogFieldBytes, 'n'), std::string(qelbroker::kLogFieldBytes, 'n') },
        { std::string(1u << 20, 'n'), std::string(qelbroker::kLogFieldBytes, 'n') + "... (1048576 bytes)" },
        // A three-byte character across the cut is left out whole.
        { cutAt + euro + "tail", cutAt + "... (" + std::to_string(cutAt.size() + 7) + " bytes)" },
    };
    for (const auto& c : cases) {
        // One field is a mebibyte long, so only its first 40 bytes go into the trace.
        SCOPED_TRACE(c.field.substr(0, 40));
        EXPECT_EQ(qelbroker::LogField(c.field), c.logged);
    }
}
