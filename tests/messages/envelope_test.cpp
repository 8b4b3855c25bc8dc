#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "messages/envelope.h"
#include "support/record_fields.h"
#include "support/special_texts.h"

namespace {

using qeltest::ResultFields;
using qeltest::SpecialText;
using Torvel::Qel::Halvex::DeserializeResult;
using Torvel::Qel::Halvex::Result;
using Torvel::Qel::Halvex::SerializeResult;

const std::string kDefaultText
    = R"({"isSuccess":false,"message.errorCode.errorCode":0,)"
      R"("message.errorCode.errorMessage":"","message.errorCode.errorSource":"",)"
      R"("message.guid":"","message.response.command":"","message.response.data":""})";

// Nesting deeper than the reader's limit makes the parser itself throw.
const std::string kTooDeep = std::string(2000, '[');

TEST(EnvelopeTest, default_result_text)
{
    EXPECT_EQ(SerializeResult(Result()), kDefaultText);
}

TEST(EnvelopeTest, every_field_is_written_under_its_flat_key)
{
    Result r;
    r.isSuccess = true;
    r.message.guid = "g";
    r.message.response.command = "c";
    r.message.response.data = "d";
    r.message.errorCode.errorCode = -7;
    r.message.errorCode.errorSource = "s";
    r.message.errorCode.errorMessage = "m";
    EXPECT_EQ(SerializeResult(r),
        R"({"isSuccess":true,"message.errorCode.errorCode":-7,"message.errorCode.errorMessage":"m",)"
        R"("message.errorCode.errorSource":"s","message.guid":"g","message.response.command":"c",)"
        R"("message.response.data":"d"})");
}

class EnvelopeTextTest : public testing::TestWithParam<SpecialText> { };

TEST_P(EnvelopeTextTest, text_is_escaped_by_the_writer)
{
    Result r;
    r.message.response.data = GetParam().raw;
    const std::string expected = kDefaultText.substr(0, kDefaultText.size() - 2) + GetParam().escaped + "\"}";
    EXPECT_EQ(SerializeResult(r), expected);
}

TEST_P(EnvelopeTextTest, round_trip_restores_every_field)
{
    // Each field gets the text with a different suffix, so that a swap of two
    // fields cannot go unnoticed.
    const std::string& text = GetParam().raw;
    Result r;
    r.isSuccess = true;
    r.message.errorCode.errorCode = 2147483647;
    r.message.errorCode.errorMessage = text + "1";
    r.message.errorCode.errorSource = text + "2";
    r.message.guid = text + "3";
    r.message.response.command = text + "4";
    r.message.response.data = text + "5";
    EXPECT_EQ(ResultFields::Of(DeserializeResult(SerializeResult(r))), ResultFields::Of(r));
}

// An ill-formed sequence is not replaced: the writer reads a lead byte's
// length and takes the bytes that follow, whatever they are ("\xe2\x82|"
// becomes U+20BC), so the text does not survive a round trip.
TEST(EnvelopeTest, ill_formed_utf8_is_decoded_with_the_bytes_that_follow)
{
    Result r;
    r.message.response.data = "\xe2\x82|x";
    const std::string expected = kDefaultText.substr(0, kDefaultText.size() - 2) + R"(\u20bcx"})";
    EXPECT_EQ(SerializeResult(r), expected);
    EXPECT_EQ(DeserializeResult(SerializeResult(r)).message.response.data, "\xe2\x82\xbcx");
}

INSTANTIATE_TEST_SUITE_P(SpecialTexts, EnvelopeTextTest, testing::ValuesIn(qeltest::kSpecialTexts),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, round_trip_keeps_numbers_at_their_limits)
{
    for (const int code : { 0, -1, 2, -2147483647 - 1 }) {
        Result r;
        r.message.errorCode.errorCode = code;
        EXPECT_EQ(DeserializeResult(SerializeResult(r)).message.errorCode.errorCode, code);
    }
}

using ReadCase = qeltest::ReadCase<ResultFields>;
class EnvelopeReadTest : public testing::TestWithParam<ReadCase> { };

TEST_P(EnvelopeReadTest, fields_read)
{
    EXPECT_EQ(ResultFields::Of(DeserializeResult(GetParam().text)), GetParam().expected);
}

const ReadCase kReadCases[] = {
    // Not JSON: a default Result, without "InvalidJson".
    { "empty", "", ResultFields() },
    { "whitespace", " \n", ResultFields() },
    { "not_json", "abc", ResultFields() },
    { "truncated_object", R"({"isSuccess":true,"message.guid":"g")", ResultFields() },
    { "unterminated_string", R"({"message.guid":"g)", ResultFields() },
    // JSON whose root is no object.
    { "null_root", "null", ResultFields() },
    { "empty_object", "{}", ResultFields() },
    { "array_root", "[1,2]", ResultFields::Invalid() },
    { "number_root", "42", ResultFields::Invalid() },
    { "string_root", R"("message.guid")", ResultFields::Invalid() },
    { "true_root", "true", ResultFields::Invalid() },
    // The parser throws; that counts as JSON that cannot be read.
    { "too_deeply_nested", kTooDeep, ResultFields::Invalid() },
    // A wrong type stops the reading; fields read before it stay.
    { "wrong_type_first_key", R"({"isSuccess":"true","message.guid":"g"})", ResultFields::Invalid() },
    { "wrong_type_error_code", R"({"isSuccess":true,"message.errorCode.errorCode":"7","message.guid":"g"})",
        ResultFields::Invalid() },
    { "wrong_type_late_key",
        R"({"isSuccess":true,"message.errorCode.errorCode":7,"message.guid":"g","message.response.command":{}})",
        ResultFields::Invalid().withErrorCode(7).withGuid("g") },
    { "wrong_type_last_key",
        R"({"isSuccess":true,"message.guid":"g","message.response.command":"c","message.response.data":["d"]})",
        ResultFields::Invalid().withGuid("g").withCommand("c") },
    // Nested objects do not stand for the flat keys.
    { "nested_objects", R"({"message":{"guid":"g","response":{"command":"c","data":"d"}},"isSuccess":true})",
        ResultFields().withSuccess(true) },
    { "nested_only", R"({"message":{"guid":"g"}})", ResultFields() },
    // Members beyond the seven keys are ignored.
    { "extra_members", R"({"extra":[1,{}],"message.guid":"g","message.guid.extra":"x","zzz":null})",
        ResultFields().withGuid("g") },
    { "null_members", R"({"isSuccess":null,"message.errorCode.errorCode":null,"message.guid":null})",
        ResultFields() },
    // The reader takes the first value and ignores what follows it.
    { "trailing_text", R"({"message.guid":"g"} trailing)", ResultFields().withGuid("g") },
    // The text is read to its last byte, across a raw zero byte.
    { "raw_nul_in_string", std::string("{\"message.guid\":\"a\0b\"}", 22),
        ResultFields().withGuid(std::string("a\0b", 3)) },
    { "escaped_text", R"({"message.response.data":"{\"a\":\"\u00e9\"}\n"})",
        ResultFields().withData("{\"a\":\"\xc3\xa9\"}\n") },
    // Conversions of the JSON library.
    { "number_as_bool", R"({"isSuccess":1})", ResultFields().withSuccess(true) },
    { "zero_as_bool", R"({"isSuccess":0})", ResultFields() },
    { "fraction_as_bool", R"({"isSuccess":0.5})", ResultFields().withSuccess(true) },
    { "true_as_int", R"({"message.errorCode.errorCode":true})", ResultFields().withErrorCode(1) },
    { "fraction_cut_toward_zero", R"({"message.errorCode.errorCode":2.9})", ResultFields().withErrorCode(2) },
    { "negative_fraction_cut_toward_zero", R"({"message.errorCode.errorCode":-2.9})",
        ResultFields().withErrorCode(-2) },
    { "int_max", R"({"message.errorCode.errorCode":2147483647})", ResultFields().withErrorCode(2147483647) },
    { "int_min", R"({"message.errorCode.errorCode":-2147483648})",
        ResultFields().withErrorCode(-2147483647 - 1) },
    { "int_above_range", R"({"isSuccess":true,"message.errorCode.errorCode":2147483648,"message.guid":"g"})",
        ResultFields::Invalid() },
    { "int_below_range", R"({"message.errorCode.errorCode":-2147483649})", ResultFields::Invalid() },
    { "fraction_above_range", R"({"message.errorCode.errorCode":1e10})", ResultFields::Invalid() },
    { "number_as_text", R"({"message.guid":42})", ResultFields().withGuid("42") },
    { "negative_number_as_text", R"({"message.guid":-7})", ResultFields().withGuid("-7") },
    { "bool_as_text", R"({"message.guid":true,"message.response.command":false})",
        ResultFields().withGuid("true").withCommand("false") },
    { "fraction_as_text", R"({"message.guid":1.5,"message.response.data":-2e3})",
        ResultFields().withGuid("1.5").withData("-2000.0") },
    // Keys are read in the table's order, not the text's: the bad error code
    // stops the reading before the guid that comes first in the text.
    { "wrong_type_read_in_key_order", R"({"message.guid":"g","message.errorCode.errorCode":"x"})",
        ResultFields::Invalid() },
    // Surrogate escapes as JsonCpp reads them.
    { "surrogate_pair", R"({"message.guid":"\ud83d\ude00"})", ResultFields().withGuid("\xf0\x9f\x98\x80") },
    { "lone_low_surrogate_as_its_three_bytes", R"({"message.guid":"a\udc00b"})",
        ResultFields().withGuid("a\xed\xb0\x80"
                                "b") },
    { "high_surrogate_joined_with_any_escape", R"({"message.guid":"\ud800\u0041"})",
        ResultFields().withGuid("\xf0\x90\x81\x81") },
    { "two_high_surrogates_joined", R"({"message.guid":"\ud800\ud800"})",
        ResultFields().withGuid("\xf0\x90\x80\x80") },
    { "high_surrogate_then_a_character", R"({"message.guid":"\ud800x"})", ResultFields() },
    { "high_surrogate_at_the_end", R"({"message.guid":"\ud800"})", ResultFields() },
};

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeReadTest, testing::ValuesIn(kReadCases),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EnvelopeTest, reader_recovers_after_a_throwing_parse)
{
    EXPECT_EQ(ResultFields::Of(DeserializeResult(kTooDeep)), ResultFields::Invalid());
    EXPECT_EQ(DeserializeResult(std::string(R"({"message.guid":"g"})")).message.guid, "g");
}

TEST(EnvelopeTest, view_reader_stops_at_the_end_of_the_view)
{
    const std::string frame = R"({"isSuccess":true,"message.guid":"g"})";
    EXPECT_EQ(ResultFields::Of(DeserializeResult(std::string_view(frame))),
        ResultFields().withSuccess(true).withGuid("g"));
    // Without its closing brace the object does not parse, whatever lies
    // beyond the view.
    EXPECT_EQ(ResultFields::Of(DeserializeResult(std::string_view(frame.data(), frame.size() - 1))),
        ResultFields());
}

} // namespace
