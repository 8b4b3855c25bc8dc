/*
 * Checks that the envelope and handshake codecs give the same results under concurrency as on a
 * single thread. The expected texts are made on the main thread before any worker starts, and the
 * workers then only read them. Each worker writes and reads back all samples, and counts
 * differences in a shared atomic that is examined after the joins.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "messages/envelope.h"
#include "support/record_fields.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

using qeltest::ResultFields;
using namespace Torvel::Qel::Halvex;

// Gives the same record for the same i, so workers can rebuild a sample instead of sharing it. For
// i = 3 it is unsuccessful, with guid "guid-3", error code 3 and three x's at the end of data. The
// quotes, line break and non-ASCII letter make the writer escape.
Result sampleResult(int i)
{
    Result r;
    r.isSuccess = i % 2 == 0;
    r.message.guid = "guid-" + std::to_string(i);
    r.message.response.command = "command \"" + std::to_string(i) + "\"";
    r.message.response.data = "line\nbreak \xc3\xa9 " + std::string(i % 50, 'x');
    r.message.errorCode.errorCode = i;
    return r;
}

// Each thread keeps its own writer and reader; texts written and read on
// several threads at once must be exactly those written on one.
TEST(JsonCodecTest, concurrent_threads_write_and_read_identical_texts)
{
    constexpr int kThreads = 8;
    // Must exceed 50 for good reads to follow the second failing parse: with 100 rounds, a worker
    // meets one in rounds 0 and 50.
    constexpr int kRounds = 100;

    std::vector<std::string> expectedEnvelopes;
    for (int i = 0; i < kRounds; ++i)
        expectedEnvelopes.push_back(SerializeResult(sampleResult(i)));
    ConnectionDetails details;
    details.name = "name \\ \"quoted\"";
    // One text serves all workers, because the id written into it belongs to the process and not
    // to the thread.
    const std::string expectedDetails = ConnectionDetails::Serialize(details);
    ConnectToQelCommandResponse response;
    response.callbackConnection = "callback";
    const std::string expectedResponse = ConnectToQelCommandResponse::Serialize(response);

    std::atomic<int> mismatches { 0 };
    // Holds the workers back until all have been created, so that their rounds overlap.
    std::atomic<bool> go { false };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; the rest can be captured by
        // reference because the threads are joined before those locals end.
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                // Shifts the starting point so that threads in the same round handle different
                // samples: in round 0 thread 1 takes 17 and thread 7 takes 119 % 100 = 19. Each
                // still covers all 100.
                const int i = (round + t * 17) % kRounds;
                const Result original = sampleResult(i);
                const std::string envelope = SerializeResult(original);
                if (envelope != expectedEnvelopes[i]
                    || !(ResultFields::Of(DeserializeResult(envelope)) == ResultFields::Of(original)))
                    ++mismatches;
                ConnectionDetails ownDetails = details;
                if (ConnectionDetails::Serialize(ownDetails) != expectedDetails
                    || ConnectionDetails::Deserialize(expectedDetails).name != details.name)
                    ++mismatches;
                ConnectToQelCommandResponse ownResponse = response;
                if (ConnectToQelCommandResponse::Serialize(ownResponse) != expectedResponse
                    || ConnectToQelCommandResponse::Deserialize(expectedResponse).callbackConnection
                        != "callback")
                    ++mismatches;
                // A parse that throws now and then must not disturb the
                // thread's later reads.
                if (round % 50 == 0
                    && DeserializeResult(std::string(2000, '[')).message.response.data != "InvalidJson")
                    ++mismatches;
            }
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
