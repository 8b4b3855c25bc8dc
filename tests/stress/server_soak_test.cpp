// A server fed 100,000 frames, one in ten malformed, and peers that vanish
// in the middle of a request: it answers every well-formed request
// correctly and keeps serving.

#include "messages/envelope.h"
#include "support/echo_server.h"
#include "support/endpoint_support.h"

using namespace qeltest;
using halvex::Result;

namespace {

constexpr int kFrames = 100000;

// The malformed kinds, in turn.
std::string malformed(int n)
{
    switch (n % 4) {
    case 0:
        return "this is not JSON";
    case 1:
        return R"({"isSuccess":"yes","message.guid":[1,2]})";
    case 2:
        return std::string(256 * 1024, '{');
    default:
        return std::string();
    }
}

} // namespace

TEST(ServerSoakTest, one_frame_in_ten_malformed)
{
    EchoServer server;
    ASSERT_FALSE(server.address.empty());
    RawPeer peer;
    peer.connectTcp(server.address);

    int answeredWell = 0;
    for (int i = 0; i < kFrames; ++i) {
        const bool bad = i % 10 == 9;
        Result request;
        request.message.guid = "g" + std::to_string(i);
        request.message.response.command = "Echo";
        request.message.response.data = "d" + std::to_string(i);
        peer.send(bad ? malformed(i / 10) : halvex::SerializeResult(request));
        auto frame = peer.receive(10000);
        ASSERT_TRUE(frame.has_value()) << "no answer to frame " << i;
        const Result reply = halvex::DeserializeResult(*frame);
        if (bad) {
            EXPECT_FALSE(reply.isSuccess) << i;
            EXPECT_EQ(reply.message.guid, "") << i;
        } else {
            ASSERT_TRUE(reply.isSuccess) << i;
            ASSERT_EQ(reply.message.guid, request.message.guid);
            ASSERT_EQ(reply.message.response.data, request.message.response.data);
            ++answeredWell;
        }
    }
    EXPECT_EQ(answeredWell, kFrames - kFrames / 10);
}

TEST(ServerSoakTest, a_peer_that_vanishes_mid_request_does_not_stop_the_next)
{
    constexpr int kPeers = 200;
    // Each vanished peer costs the server at most one request and one lost
    // answer; the peer after it is served.
    EchoServer server;
    ASSERT_FALSE(server.address.empty());
    for (int i = 0; i < kPeers; ++i) {
        {
            RawPeer vanishing;
            vanishing.connectTcp(server.address);
            vanishing.send(R"({"message.guid":"lost"})");
        } // closed before the answer
        RawPeer next;
        next.connectTcp(server.address);
        next.send(R"({"message.guid":"next)" + std::to_string(i) + R"("})");
        auto frame = next.receive(10000);
        ASSERT_TRUE(frame.has_value()) << i;
        EXPECT_EQ(halvex::DeserializeResult(*frame).message.guid, "next" + std::to_string(i));
    }
}
