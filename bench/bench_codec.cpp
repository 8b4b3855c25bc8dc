// The envelope and handshake codecs over data of 16 B to 1 MiB, each in three
// kinds of text. Throughput counts the bytes of the JSON text written or
// read. The "jsoncpp" rows do the same envelope work the plain way (a new
// builder and reader per call, values that copy their strings, a string
// stream) as the reference the codec is measured against.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>
#include <uuid/uuid.h>

#include "messages/envelope.h"
#include "payloads.h"
#include "platform/uuid.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qelbench::MakePayload;
using qelbench::Payload;

// Payload sizes in bytes, from 16 up to 16777216 (16 MiB). main turns each entry into one Arg, and
// a benchmark body reads it back as state.range(0).
const std::int64_t kSizes[] = { 16, 1024, 64 * 1024, 1024 * 1024, 16 * 1024 * 1024 };
// Every figure is the median of this many runs.
constexpr int kRepetitions = 5;

// The payload goes into extensionName alone and the other fields stay short constants, so the size
// of the text follows the size and kind of data.
halvex::ConnectionDetails sampleDetails(const std::string& data)
{
    halvex::ConnectionDetails details;
    details.extensionId = "bench";
    details.extensionName = data;
    details.extensionVersion = "1.0.0";
    details.sdkVersion = "1.0.0";
    details.sdkLanguage = "C++";
    details.name = "qel-bench";
    return details;
}

// Here response carries the payload, while the callback path and the versions keep a fixed length.
halvex::ConnectToQelCommandResponse sampleResponse(const std::string& data)
{
    halvex::ConnectToQelCommandResponse response;
    response.callbackConnection = "/tmp/qel-bench-callback";
    response.response = data;
    response.serverVersion = "1.0.0";
    response.sdkVersion = "1.0.0";
    return response;
}

// Times write() together with the release of the string it returns, since text dies at the end of
// each pass. Bytes are summed from the text produced, so characters added by JSON escaping count
// towards throughput and a 16-byte payload counts for more than 16.
template<class Write> void runWrite(benchmark::State& state, Write write)
{
    std::int64_t bytes = 0;
    for (auto _ : state) {
        std::string text = write();
        bytes += static_cast<std::int64_t>(text.size());
        // Without this the optimizer could drop a result that nobody reads.
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(bytes);
}

// Parses the same text in each pass. The record is built and destroyed inside the loop, so freeing
// its strings is part of the measured time.
template<class Read> void runRead(benchmark::State& state, const std::string& text, Read read)
{
    for (auto _ : state) {
        auto record = read(text);
        benchmark::DoNotOptimize(&record);
    }
    // The text never changes, so one multiplication after the loop replaces a running sum: 1000
    // iterations over 200 bytes give 200000.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void serializeResult(benchmark::State& state, Payload kind)
{
    // Building the payload and the Result comes before the loop and is therefore not timed. The
    // other bodies keep the same order.
    const halvex::Result result
        = qelbench::SampleResult(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    runWrite(state, [&] { return halvex::SerializeResult(result); });
}

void deserializeResult(benchmark::State& state, Payload kind)
{
    const std::string text = halvex::SerializeResult(
        qelbench::SampleResult(MakePayload(kind, static_cast<std::size_t>(state.range(0)))));
    // The view refers to the text held by the caller, so handing it over copies no characters.
    runRead(state, text, [](const std::string& t) { return halvex::DeserializeResult(std::string_view(t)); });
}

void serializeDetails(benchmark::State& state, Payload kind)
{
    halvex::ConnectionDetails details
        = sampleDetails(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    runWrite(state, [&] { return halvex::ConnectionDetails::Serialize(details); });
}

void deserializeDetails(benchmark::State& state, Payload kind)
{
    halvex::ConnectionDetails details
        = sampleDetails(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    const std::string text = halvex::ConnectionDetails::Serialize(details);
    runRead(state, text, [](const std::string& t) { return halvex::ConnectionDetails::Deserialize(t); });
}

void serializeResponse(benchmark::State& state, Payload kind)
{
    halvex::ConnectToQelCommandResponse response
        = sampleResponse(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    runWrite(state, [&] { return halvex::ConnectToQelCommandResponse::Serialize(response); });
}

void deserializeResponse(benchmark::State& state, Payload kind)
{
    halvex::ConnectToQelCommandResponse response
        = sampleResponse(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    const std::string text = halvex::ConnectToQelCommandResponse::Serialize(response);
    runRead(state, text,
        [](const std::string& t) { return halvex::ConnectToQelCommandResponse::Deserialize(t); });
}

// The envelope written the plain way: a value that copies every string, a
// new builder and Json::writeString's string stream on every call.
std::string plainWrite(const halvex::Result& result)
{
    Json::Value root;
    // The dots belong to flat member names: "message.guid" is one key of root, not a guid nested
    // in a message object. Json::Value keeps members sorted by key, so the order of these
    // assignments does not affect the text.
    root["isSuccess"] = result.isSuccess;
    root["message.errorCode.errorCode"] = result.message.errorCode.errorCode;
    root["message.errorCode.errorMessage"] = result.message.errorCode.errorMessage;
    root["message.errorCode.errorSource"] = result.message.errorCode.errorSource;
    root["message.guid"] = result.message.guid;
    root["message.response.command"] = result.message.response.command;
    root["message.response.data"] = result.message.response.data;
    Json::StreamWriterBuilder builder;
    // An empty indentation makes the writer emit one line without layout whitespace, which the
    // byte comparison in plainSerialize depends on.
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

// The envelope read the plain way: a new reader on every call.
halvex::Result plainRead(const std::string& text)
{
    halvex::Result result;
    Json::Value root;
    const std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    // Text that does not parse gives back a default Result. The null last argument means the
    // parser's error text is not collected.
    if (!reader->parse(text.data(), text.data() + text.size(), &root, nullptr))
        return result;
    // A missing key reads as a null value, which converts to false, 0 or an empty string. A value
    // of an unsuitable type, such as a string where asInt expects a number, makes JsonCpp throw
    // instead.
    result.isSuccess = root["isSuccess"].asBool();
    result.message.errorCode.errorCode = root["message.errorCode.errorCode"].asInt();
    result.message.errorCode.errorMessage = root["message.errorCode.errorMessage"].asString();
    result.message.errorCode.errorSource = root["message.errorCode.errorSource"].asString();
    result.message.guid = root["message.guid"].asString();
    result.message.response.command = root["message.response.command"].asString();
    result.message.response.data = root["message.response.data"].asString();
    return result;
}

void plainSerialize(benchmark::State& state, Payload kind)
{
    const halvex::Result result
        = qelbench::SampleResult(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    // Checked once before timing: the two writers' rows are comparable only if both produce
    // identical bytes. On a difference the row is reported as an error and the loop is never
    // entered.
    if (plainWrite(result) != halvex::SerializeResult(result)) {
        state.SkipWithError("the codec's text differs from the plain writer's");
        return;
    }
    runWrite(state, [&] { return plainWrite(result); });
}

void plainDeserialize(benchmark::State& state, Payload kind)
{
    // The codec writes the input here too, so plainRead and DeserializeResult parse the same
    // bytes.
    const std::string text = halvex::SerializeResult(
        qelbench::SampleResult(MakePayload(kind, static_cast<std::size_t>(state.range(0)))));
    runRead(state, text, plainRead);
}

// The envelope written straight into a buffer of its exact size, as Send
// and SendResult write it into the frame they send.
void writeEnvelopeInPlace(benchmark::State& state, Payload kind)
{
    const halvex::Result result
        = qelbench::SampleResult(MakePayload(kind, static_cast<std::size_t>(state.range(0))));
    std::int64_t bytes = 0;
    for (auto _ : state) {
        // Made anew in each pass, so the work of finding the exact size is timed along with the
        // write. The size has to be known first because the buffer is allocated from it.
        const halvex::EnvelopeText envelope(result);
        // new char[] leaves the bytes uninitialized, whereas std::make_unique would zero them
        // first and add that cost to the figure.
        std::unique_ptr<char[]> frame(new char[envelope.size()]);
        envelope.write(frame.get());
        bytes += static_cast<std::int64_t>(envelope.size());
        benchmark::DoNotOptimize(frame.get());
    }
    state.SetBytesProcessed(bytes);
}

void newUuid(benchmark::State& state)
{
    for (auto _ : state) {
        std::string id = halvex::platform::NewUuid();
        benchmark::DoNotOptimize(id.data());
    }
}

// The guid as the library made it before: libuuid's random UUID, formatted.
void libuuidUuid(benchmark::State& state)
{
    for (auto _ : state) {
        uuid_t id;
        uuid_generate_random(id);
        // A formatted UUID has 36 characters, and uuid_unparse_lower adds a terminating null,
        // hence 37.
        char text[37] = {};
        uuid_unparse_lower(id, text);
        // Copied into a std::string so that this row ends with the same kind of result as NewUuid.
        std::string formatted(text);
        benchmark::DoNotOptimize(formatted.data());
    }
}

using Body = void (*)(benchmark::State&, Payload);

// One line of the table: the first part of the benchmark's name, and the body that main registers
// once per kind of payload.
struct Row {
    const char* name;
    Body body;
};

const Row kRows[] = {
    { "SerializeResult", serializeResult },
    { "EnvelopeText/write", writeEnvelopeInPlace },
    { "DeserializeResult", deserializeResult },
    { "ConnectionDetails::Serialize", serializeDetails },
    { "ConnectionDetails::Deserialize", deserializeDetails },
    { "ConnectToQelCommandResponse::Serialize", serializeResponse },
    { "ConnectToQelCommandResponse::Deserialize", deserializeResponse },
    { "jsoncpp/SerializeResult", plainSerialize },
    { "jsoncpp/DeserializeResult", plainDeserialize },
};

} // namespace

int main(int argc, char** argv)
{
    if (!qelbench::TextPathFromArguments(argc, argv))
        return 1;
    for (const Row& row : kRows) {
        for (Payload kind : qelbench::kPayloads) {
            const std::string name = std::string(row.name) + "/" + qelbench::PayloadName(kind);
            // The trailing kind is stored and passed to the body after the State. The library owns
            // the returned object and keeps its own copy of the name. For each payload kind the 9
            // rows and 5 sizes make 45 benchmarks, or 225 runs with 5 repetitions, of which only
            // the aggregates are printed.
            auto* bench = benchmark::RegisterBenchmark(name.c_str(), row.body, kind)
                              ->Repetitions(kRepetitions)
                              ->ReportAggregatesOnly(true);
            for (std::int64_t size : kSizes)
                bench->Arg(size);
        }
    }
    // The two UUID rows take no payload and no size, and since they set no byte count they report
    // time only.
    benchmark::RegisterBenchmark("NewUuid", newUuid)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark("libuuid/uuid_generate_random", libuuidUuid)
        ->Repetitions(kRepetitions)
        ->ReportAggregatesOnly(true);
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left besides the program
    // name is an error and nothing runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
