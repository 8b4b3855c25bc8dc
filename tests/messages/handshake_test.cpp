/*
 * Pins the JSON text and the reading rules of the two handshake records, ConnectionDetails and
 * ConnectToQelCommandResponse. Writing is compared with exact strings, since key order and
 * escaping are part of what is checked, and reading is compared through snapshots of the fields.
 * The special texts run through the writer and through full round trips, while the two case tables
 * feed hand-written JSON to the readers, including text that does not parse. The last test puts
 * one record inside an envelope and takes it out again, which joins both layers.
 */
#include <gtest/gtest.h>

#include <string>

#include "messages/envelope.h"
#include "platform/process.h"
#include "support/record_fields.h"
#include "support/special_texts.h"
#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"

namespace {

using qeltest::DetailsFields;
using qeltest::ResponseFields;
using qeltest::SpecialText;
using Torvel::Qel::Halvex::ConnectionDetails;
using Torvel::Qel::Halvex::ConnectToQelCommandResponse;

// The id as an int, the form in which it is compared with GetClientProcessId() and printed into
// the expected texts. It is asked for at run time because the writer puts the running process's id
// into each ConnectionDetails text, so no fixed string could match.
int ownPid()
{
    return static_cast<int>(Torvel::Qel::Halvex::platform::CurrentProcessId());
}

// The text of a default ConnectionDetails written by this process, with
// `name` as the escaped value of "name".
std::string detailsText(const std::string& name = "")
{
    // The name is pasted in as it stands, so a caller has to pass it already escaped. Keys are in
    // alphabetical order, as the writer emits them. For process 1234 the text starts with
    // {"clientProcessId":1234,"extensionId":"" and goes on with method 1 and type 0, the values of
    // an untouched record.
    return R"({"clientProcessId":)" + std::to_string(ownPid())
        + R"(,"extensionId":"","extensionName":"","extensionVersion":"","method":1,"name":")" + name
        + R"(","sdkLanguage":"","sdkVersion":"","type":0})";
}

// Unlike the envelope reader, which reports such text as invalid, both record readers answer it
// with a default record. It has to stay above the case tables: they copy it during static
// initialization, which runs in order of definition within a file.
const std::string kTooDeep = std::string(2000, '[');

TEST(HandshakeTest, default_connection_details)
{
    ConnectionDetails details;
    EXPECT_EQ(DetailsFields::Of(details), DetailsFields());
    // The id stays 0 in a fresh record. Creating one does not look up the process; the real id
    // appears only in the written text.
    EXPECT_EQ(details.GetClientProcessId(), 0);
}

TEST(HandshakeTest, default_connection_details_text)
{
    ConnectionDetails details;
    EXPECT_EQ(ConnectionDetails::Serialize(details), detailsText());
}

TEST(HandshakeTest, text_carries_the_writers_pid_and_never_elevated)
{
    ConnectionDetails details;
    // Any value other than the real id would do here. If the writer used the field, the text would
    // differ from detailsText(), which holds the real one.
    details.clientProcessId = ownPid() + 512;
    // The expected text has no "elevated" key at all, so this value must leave no trace in the
    // output.
    details.elevated = 0;
    EXPECT_EQ(ConnectionDetails::Serialize(details), detailsText());
}

TEST(HandshakeTest, default_command_response_text)
{
    ConnectToQelCommandResponse response;
    EXPECT_EQ(ConnectToQelCommandResponse::Serialize(response),
        R"({"callbackConnection":"","response":"","sdkVersion":"","serverVersion":""})");
}

TEST(HandshakeTest, every_field_is_written_under_its_key)
{
    // Each field differs from its default and from the other fields, so a value written under the
    // wrong key, or left out, changes the text. The fields are set in another order than the
    // expected keys, which shows that the output order does not depend on assignment.
    ConnectionDetails details;
    details.method = 0;
    details.type = -3;
    details.extensionId = "i";
    details.extensionName = "n";
    details.extensionVersion = "v";
    details.sdkVersion = "s";
    details.sdkLanguage = "l";
    details.name = "5555";
    EXPECT_EQ(ConnectionDetails::Serialize(details),
        R"({"clientProcessId":)" + std::to_string(ownPid())
            + R"(,"extensionId":"i","extensionName":"n","extensionVersion":"v","method":0,"name":"5555",)"
              R"("sdkLanguage":"l","sdkVersion":"s","type":-3})");

    ConnectToQelCommandResponse response;
    response.callbackConnection = "cb";
    response.response = "r";
    response.serverVersion = "sv";
    response.sdkVersion = "s";
    EXPECT_EQ(ConnectToQelCommandResponse::Serialize(response),
        R"({"callbackConnection":"cb","response":"r","sdkVersion":"s","serverVersion":"sv"})");
}

// The fixture holds no state; it only carries the parameter. Each special text pairs a raw value
// with the form it must take between JSON quotes, and the tests below apply it to both records.
class HandshakeTextTest : public testing::TestWithParam<SpecialText> { };

TEST_P(HandshakeTextTest, text_is_escaped_by_the_writer)
{
    ConnectionDetails details;
    details.name = GetParam().raw;
    EXPECT_EQ(ConnectionDetails::Serialize(details), detailsText(GetParam().escaped));

    ConnectToQelCommandResponse response;
    // serverVersion is the last key in the text, so the expected string can be built by adding the
    // escaped value and the closing quote and brace to a fixed beginning.
    response.serverVersion = GetParam().raw;
    EXPECT_EQ(ConnectToQelCommandResponse::Serialize(response),
        R"({"callbackConnection":"","response":"","sdkVersion":"","serverVersion":")" + GetParam().escaped
            + "\"}");
}

TEST_P(HandshakeTextTest, connection_details_round_trip)
{
    const std::string& text = GetParam().raw;
    ConnectionDetails details;
    // This value and the elevated flag below are set so as not to survive: the first is replaced
    // on writing, the second is never written. The other fields must come back unchanged.
    details.clientProcessId = ownPid() + 1;
    details.method = 0;
    details.type = -3;
    details.elevated = 0;
    details.extensionId = text + "1";
    details.extensionName = text + "2";
    details.extensionVersion = text + "3";
    details.sdkVersion = text + "4";
    details.sdkLanguage = text + "5";
    details.name = text + "6";

    ConnectionDetails read = ConnectionDetails::Deserialize(ConnectionDetails::Serialize(details));
    // The expectation starts from the fields as set and replaces the two that cannot round-trip.
    // The id becomes that of the writing process, and elevated returns to 1, which a record keeps
    // when it is read from text without that key.
    EXPECT_EQ(
        DetailsFields::Of(read), DetailsFields::Of(details).withClientProcessId(ownPid()).withElevated(1));
    // After a read the getter gives the id found in the text, where a fresh record gives 0.
    EXPECT_EQ(read.GetClientProcessId(), ownPid());
}

TEST_P(HandshakeTextTest, command_response_round_trip)
{
    const std::string& text = GetParam().raw;
    ConnectToQelCommandResponse response;
    response.callbackConnection = text + "1";
    response.response = text + "2";
    response.serverVersion = text + "3";
    response.sdkVersion = text + "4";
    EXPECT_EQ(ResponseFields::Of(
                  ConnectToQelCommandResponse::Deserialize(ConnectToQelCommandResponse::Serialize(response))),
        ResponseFields::Of(response));
}

// Runs each of the three parameterized tests above once per special text. The lambda supplies the
// test name suffix, so names in the table must be unique and made of letters, digits and
// underscores, or GoogleTest rejects them.
INSTANTIATE_TEST_SUITE_P(SpecialTexts, HandshakeTextTest, testing::ValuesIn(qeltest::kSpecialTexts),
    [](const auto& info) { return std::string(info.param.name); });

using DetailsCase = qeltest::ReadCase<DetailsFields>;
class ConnectionDetailsReadTest : public testing::TestWithParam<DetailsCase> { };

TEST_P(ConnectionDetailsReadTest, fields_read)
{
    EXPECT_EQ(DetailsFields::Of(ConnectionDetails::Deserialize(GetParam().text)), GetParam().expected);
}

// Expected values start from one of two bases. DetailsFields() has method 1 and stands for text
// that gave no usable object or failed at its first key; AllMissing() has method 0 and stands for
// an object that was read to the end. Since method is read first and clientProcessId last, the
// same overflow has different effects: 2147483648 as method leaves the whole record at its
// defaults, while 4294967295 as clientProcessId keeps the method 0 and name "n" read before it.
const DetailsCase kDetailsCases[] = {
    // Not JSON, or a root that is no object: the default record.
    { "empty", "", DetailsFields() },
    { "not_json", "abc", DetailsFields() },
    { "truncated_object", R"({"method":0,"name":"n")", DetailsFields() },
    { "too_deeply_nested", kTooDeep, DetailsFields() },
    { "array_root", "[1,2]", DetailsFields() },
    { "number_root", "42", DetailsFields() },
    { "string_root", R"("name")", DetailsFields() },
    { "true_root", "true", DetailsFields() },
    // Every key missing: "method" reads as 0, not as the default 1.
    { "null_root", "null", DetailsFields::AllMissing() },
    { "empty_object", "{}", DetailsFields::AllMissing() },
    { "null_members", R"({"method":null,"name":null,"clientProcessId":null})", DetailsFields::AllMissing() },
    { "nested_objects", R"({"details":{"method":0,"type":2,"name":"n","clientProcessId":512}})",
        DetailsFields::AllMissing() },
    // A wrong type stops the reading; fields read before it stay.
    { "wrong_type_first_key", R"({"method":"0","type":2,"name":"n","clientProcessId":512})",
        DetailsFields() },
    { "wrong_type_early_key", R"({"method":0,"type":"2","name":"n","clientProcessId":512})",
        DetailsFields().withMethod(0) },
    // Read in the order sdkVersion, sdkLanguage, name, clientProcessId.
    { "wrong_type_late_key",
        R"({"method":0,"type":3,"extensionId":"i","sdkVersion":"s","sdkLanguage":["l"],"name":"n",)"
        R"("clientProcessId":512})",
        DetailsFields().withMethod(0).withType(3).withExtensionId("i").withSdkVersion("s") },
    { "wrong_type_last_key",
        R"({"method":0,"type":3,"extensionId":"i","extensionName":"en","extensionVersion":"ev",)"
        R"("sdkVersion":"s","sdkLanguage":"l","name":"n","clientProcessId":"512"})",
        DetailsFields()
            .withMethod(0)
            .withType(3)
            .withExtensionId("i")
            .withExtensionName("en")
            .withExtensionVersion("ev")
            .withSdkVersion("s")
            .withSdkLanguage("l")
            .withName("n") },
    // Members beyond the nine keys are ignored, "elevated" among them.
    { "extra_members", R"({"clientProcessId":512,"elevated":0,"extra":{"a":[1]},"method":0,"name":"n"})",
        DetailsFields::AllMissing().withClientProcessId(512).withName("n") },
    { "trailing_text", R"({"method":0} trailing)", DetailsFields::AllMissing() },
    // Conversions of the JSON library.
    { "number_as_text", R"({"method":0,"name":80})", DetailsFields::AllMissing().withName("80") },
    { "bool_as_text", R"({"method":0,"extensionId":false})",
        DetailsFields::AllMissing().withExtensionId("false") },
    { "true_as_int", R"({"method":true})", DetailsFields::AllMissing().withMethod(1) },
    { "fraction_cut_toward_zero", R"({"method":0,"type":2.9})", DetailsFields::AllMissing().withType(2) },
    { "negative_fraction_cut_toward_zero", R"({"method":0,"type":-2.9})",
        DetailsFields::AllMissing().withType(-2) },
    { "int_above_range", R"({"method":2147483648,"name":"n"})", DetailsFields() },
    { "pid_above_range", R"({"method":0,"name":"n","clientProcessId":4294967295})",
        DetailsFields::AllMissing().withName("n") },
};

INSTANTIATE_TEST_SUITE_P(Cases, ConnectionDetailsReadTest, testing::ValuesIn(kDetailsCases),
    [](const auto& info) { return std::string(info.param.name); });

using ResponseCase = qeltest::ReadCase<ResponseFields>;
class CommandResponseReadTest : public testing::TestWithParam<ResponseCase> { };

TEST_P(CommandResponseReadTest, fields_read)
{
    EXPECT_EQ(
        ResponseFields::Of(ConnectToQelCommandResponse::Deserialize(GetParam().text)), GetParam().expected);
}

// The braced expectations list callbackConnection, response, serverVersion and sdkVersion, which
// is the reading order and not the alphabetical order of the text. So in wrong_type_last_key the
// "1" of serverVersion is third and is kept, although the bad sdkVersion precedes it in the text.
// An absent key and an unreadable text both give empty strings, so {} serves for both, unlike the
// details table with its two bases.
const ResponseCase kResponseCases[] = {
    { "empty", "", {} },
    { "not_json", "abc", {} },
    { "truncated_object", R"({"callbackConnection":"cb")", {} },
    { "too_deeply_nested", kTooDeep, {} },
    { "array_root", "[1,2]", {} },
    { "number_root", "42", {} },
    { "string_root", R"("cb")", {} },
    { "null_root", "null", {} },
    { "empty_object", "{}", {} },
    { "nested_objects", R"({"handshake":{"callbackConnection":"cb"}})", {} },
    // A wrong type stops the reading; fields read before it stay. The keys
    // are read in the order callbackConnection, response, serverVersion,
    // sdkVersion.
    { "wrong_type_first_key", R"({"callbackConnection":[1],"response":"r"})", {} },
    { "response_is_an_object",
        R"({"callbackConnection":"cb","response":{"a":1},"sdkVersion":"2","serverVersion":"1"})",
        { "cb", "", "", "" } },
    { "wrong_type_server_version",
        R"({"callbackConnection":"cb","response":"r","sdkVersion":"2","serverVersion":[]})",
        { "cb", "r", "", "" } },
    { "wrong_type_last_key",
        R"({"callbackConnection":"cb","response":"r","sdkVersion":{},"serverVersion":"1"})",
        { "cb", "r", "1", "" } },
    { "extra_members", R"({"callbackConnection":"cb","extra":1,"status":{"ok":true}})",
        { "cb", "", "", "" } },
    { "number_as_text", R"({"callbackConnection":5555})", { "5555", "", "", "" } },
    { "bool_as_text", R"({"response":true})", { "", "true", "", "" } },
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandResponseReadTest, testing::ValuesIn(kResponseCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandshakeTest, handshake_text_travels_as_an_escaped_string_in_the_envelope)
{
    ConnectToQelCommandResponse response;
    response.callbackConnection = "cb";
    Torvel::Qel::Halvex::Result reply;
    // The record is serialized first and then stored as plain text. To the envelope it is a string
    // like any other, not a nested JSON object.
    reply.message.response.data = ConnectToQelCommandResponse::Serialize(response);

    const std::string envelope = Torvel::Qel::Halvex::SerializeResult(reply);
    // The raw literals show the backslashes just as they appear in the envelope: each quote of the
    // inner text has become \". Searching for this member alone keeps the check independent of the
    // other envelope fields, and the whole envelope is printed if it fails.
    EXPECT_NE(envelope.find(R"("message.response.data":"{\"callbackConnection\":\"cb\",\"response\":\"\",)"
                            R"(\"sdkVersion\":\"\",\"serverVersion\":\"\"}")"),
        std::string::npos)
        << envelope;
    // Two reads are needed. The first removes the envelope's escaping and gives back the record's
    // own JSON text; the second parses that text into fields.
    const std::string data = Torvel::Qel::Halvex::DeserializeResult(envelope).message.response.data;
    EXPECT_EQ(ConnectToQelCommandResponse::Deserialize(data).callbackConnection, "cb");
}

} // namespace
