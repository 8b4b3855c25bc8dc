// A client refused an ipc socket by its mode: Start fails at once with the
// system's reason, for the handshake socket and for the callback socket.
// Run as a user the modes refuse: the test's own user when it is not root,
// else a forked child that has dropped to nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "support/as_nobody.h"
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
    const NobodyOutcome outcome = RunAsNobody([&] { return refusal(c); });
    if (outcome.run == NobodyRun::couldNotStart)
        return "skip: could not run a child as nobody";
    if (outcome.run == NobodyRun::didNotFinish)
        return "the child as nobody did not finish (" + outcome.text + ")";
    return outcome.text;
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
