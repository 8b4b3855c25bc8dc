// The example texts of docs/protocol.md are what the library writes: each
// envelope, and each handshake record inside one, reads and writes back to
// the same bytes. A change of the wire format shows here as a stale page.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "messages/envelope.h"
#include "platform/process.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

using namespace Torvel::Qel::Halvex;

// The one-line texts of the page's ```json blocks.
std::vector<std::string> jsonBlocks()
{
    std::ifstream file(QELHALVEX_PROTOCOL_DOC, std::ios::binary);
    const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<std::string> blocks;
    const std::regex block("```json\n([^\n]*)\n```");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), block); it != std::sregex_iterator(); ++it)
        blocks.push_back((*it)[1]);
    return blocks;
}

bool isGuid(const std::string& text)
{
    return std::regex_match(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"));
}

} // namespace

TEST(ProtocolExamplesTest, every_example_is_byte_for_byte_what_the_library_writes)
{
    const std::vector<std::string> blocks = jsonBlocks();
    // The default envelope, the handshake request and answer, a request and
    // its reply.
    ASSERT_GE(blocks.size(), 5u) << "no examples found in " << QELHALVEX_PROTOCOL_DOC;
    int handshakeRequests = 0;
    int handshakeAnswers = 0;
    for (const std::string& text : blocks) {
        SCOPED_TRACE(text);
        const Result envelope = DeserializeResult(text);
        EXPECT_EQ(SerializeResult(envelope), text);
        if (!envelope.message.guid.empty()) {
            EXPECT_TRUE(isGuid(envelope.message.guid));
        }
        if (envelope.message.response.command != "ConnectTo-Qel")
            continue;

        const std::string& data = envelope.message.response.data;
        if (data.find("\"callbackConnection\"") != std::string::npos) {
            ConnectToQelCommandResponse answer = ConnectToQelCommandResponse::Deserialize(data);
            EXPECT_FALSE(answer.callbackConnection.empty());
            EXPECT_EQ(ConnectToQelCommandResponse::Serialize(answer), data);
            ++handshakeAnswers;
        } else {
            // Written again here, the record carries this process's id.
            ConnectionDetails details = ConnectionDetails::Deserialize(data);
            const std::string own = std::to_string(platform::CurrentProcessId());
            const std::string expected = std::regex_replace(
                data, std::regex("^\\{\"clientProcessId\":[0-9]+,"), "{\"clientProcessId\":" + own + ",");
            EXPECT_EQ(ConnectionDetails::Serialize(details), expected);
            ++handshakeRequests;
        }
    }
    EXPECT_GE(handshakeRequests, 1);
    EXPECT_GE(handshakeAnswers, 1);
}
