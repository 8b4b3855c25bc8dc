// The record codecs against plain JsonCpp (a new builder and reader per
// call, values that copy their strings) in one run, without Google
// Benchmark, so that the Windows build can be measured too (under Wine).
// Prints, for each operation, kind of data and size, the median time per
// call of the codec and of plain JsonCpp over a few rounds, and their ratio.
//
// Usage: codec_ratio [--text-path=portable|sse2|avx2] [rounds]   (default 5)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "messages/envelope.h"
#include "payloads.h"
#include "support/jsoncpp_oracle.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using Clock = std::chrono::steady_clock;
using qelbench::Payload;

volatile std::size_t sink = 0;

// Seconds per call of `call`, the median of `rounds` rounds that each run
// for about 50 ms.
double secondsPerCall(const std::function<std::size_t()>& call, int rounds)
{
    std::vector<double> figures;
    for (int round = 0; round < rounds; ++round) {
        std::int64_t calls = 0;
        const Clock::time_point begin = Clock::now();
        Clock::time_point now = begin;
        do {
            sink = sink + call();
            ++calls;
            now = Clock::now();
        } while (now - begin < std::chrono::milliseconds(50));
        figures.push_back(std::chrono::duration<double>(now - begin).count() / static_cast<double>(calls));
    }
    std::sort(figures.begin(), figures.end());
    return figures[figures.size() / 2];
}

void row(const char* operation, Payload kind, std::size_t size, const std::function<std::size_t()>& codec,
    const std::function<std::size_t()>& plain, int rounds)
{
    const double ours = secondsPerCall(codec, rounds);
    const double theirs = secondsPerCall(plain, rounds);
    std::printf("%-32s %-8s %9zu  codec %10.2f us  jsoncpp %10.2f us  jsoncpp/codec %6.2f\n", operation,
        qelbench::PayloadName(kind), size, ours * 1e6, theirs * 1e6, theirs / ours);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    if (!qelbench::TextPathFromArguments(argc, argv))
        return 1;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const std::size_t sizes[] = { 16, 1024, 64 * 1024, 1024 * 1024 };
    for (Payload kind : qelbench::kPayloads) {
        for (std::size_t size : sizes) {
            const std::string data = qelbench::MakePayload(kind, size);
            const halvex::Result result = qelbench::SampleResult(data);
            const std::string text = halvex::SerializeResult(result);
            if (text != qeloracle::WriteResult(result)) {
                std::fprintf(stderr, "the codec's envelope differs from plain JsonCpp's\n");
                return 1;
            }
            row(
                "SerializeResult", kind, size, [&] { return halvex::SerializeResult(result).size(); },
                [&] { return qeloracle::WriteResult(result).size(); }, rounds);
            row(
                "DeserializeResult", kind, size,
                [&] {
                    return halvex::DeserializeResult(std::string_view(text)).message.response.data.size();
                },
                [&] { return qeloracle::ReadResult(text).message.response.data.size(); }, rounds);

            halvex::ConnectToQelCommandResponse response;
            response.callbackConnection = "callback";
            response.response = data;
            row(
                "ConnectToQelCommandResponse", kind, size,
                [&] {
                    return halvex::ConnectToQelCommandResponse::Deserialize(
                        halvex::ConnectToQelCommandResponse::Serialize(response))
                        .response.size();
                },
                [&] { return qeloracle::ReadResponse(qeloracle::WriteResponse(response)).response.size(); },
                rounds);
        }
    }
    return 0;
}
