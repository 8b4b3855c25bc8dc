// A client refused an ipc socket by its mode: Start fails at once with the
// system's reason, for the handshake socket and for the callback socket.
// Run as a user the modes refuse: the test's own user when it is not root,
// else a forked child that has dropped to nobody.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <grp.h>
#include <sstream>

#include "support/echo_server.h"
#include "support/endpoint_support.h"
#include "support/scripted_broker.h"
#include "support/store_fixture.h"

using namespace qeltest;
using halvex::ConnectionDetails;
using halvex::ConnectToQelCommandResponse;
using halvex::FailureReason;
using halvex::Result;

namespace {

constexpr uid_t kNobody = 65534;
// No write for anyone, so that only root may connect.
constexpr mode_t kRefusingMode = 0444;

struct RefusalCase {
    const char* name;
    bool refuseHandshake; // else the callback socket is refused
};

const RefusalCase kCases[] = {
    { "handshake socket", true },
    { "callback socket", false },
};

// Runs one case; empty when it held, "skip: ..." when it could not run,
// else what went wrong.
std::string refusal(const RefusalCase& c)
{
    StoreFixture store(u"Software\\Torvel\\QEL\\broker");
    if (!store.ok() || !store.putString(u"razudez-elevatedsocket", u"broker.sock"))
        return "skip: no temporary store for this user";
    const std::string folder = store.dataFolder() + "/Torvel/Qel/Broker/Elevated";
    std::filesystem::create_directories(folder);
    const std::string handshakePath = folder + "/broker.sock";

    EchoServer callback("echo:", store.dataFolder() + "/callback.sock");
    if (callback.address.empty())
        return "the callback socket could not be bound";
    ScriptedBroker broker(
        [&](const Result& request) {
            ConnectToQelCommandResponse response;
            response.callbackConnection = callback.address;
            Result reply;
            reply.isSuccess = true;
            reply.message.guid = request.message.guid;
            reply.message.response.command = request.message.response.command;
            reply.message.response.data = ConnectToQelCommandResponse::Serialize(response);
            return reply;
        },
        "ipc://" + handshakePath);
    const std::string refusedPath = c.refuseHandshake ? handshakePath : callback.address;
    if (::chmod(refusedPath.c_str(), kRefusingMode) != 0)
        return "chmod " + refusedPath + " failed";

    // A regression would wait out the handshake: keep that short.
    ShortTiming timing;
    Endpoint client = makeEndpoint("Client");
    ConnectionDetails details;
    details.method = 1;
    details.elevated = 1;
    std::ostringstream wrong;
    if (client->Start(details) != -1)
        wrong << "Start did not return -1; ";
    if (halvex::LastErrorReason() != FailureReason::ConnectRefused)
        wrong << "reason " << halvex::FailureReasonName(halvex::LastErrorReason())
              << ", not connect refused; ";
    const std::string expected = "connect ipc://" + refusedPath + ": Permission denied";
    if (halvex::LastErrorMessage() != expected)
        wrong << "message '" << halvex::LastErrorMessage() << "', not '" << expected << "'; ";
    if (broker.handled.load() == c.refuseHandshake)
        wrong << (c.refuseHandshake ? "the refused broker got a handshake" : "the broker got no handshake");
    client->Stop();
    return wrong.str();
}

// As nobody, in a child: what `refusal` returned there.
std::string refusalAsNobody(const RefusalCase& c)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return "skip: no pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "skip: no fork";
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string text = "skip: could not drop to nobody";
        if (::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0)
            text = refusal(c);
        const bool written
            = ::write(pipeEnds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 3);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child as nobody did not finish (status " + std::to_string(status) + "): " + text;
    return text;
}

TEST(ClientPermissionTest, a_refused_ipc_socket_fails_start_at_once_with_permission_denied)
{
    QEL_SKIP_WITHOUT_IPC();
    for (const RefusalCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string outcome = ::geteuid() == 0 ? refusalAsNobody(c) : refusal(c);
        if (outcome.rfind("skip: ", 0) == 0)
            GTEST_SKIP() << outcome.substr(6);
        EXPECT_EQ(outcome, "");
    }
}

} // namespace
