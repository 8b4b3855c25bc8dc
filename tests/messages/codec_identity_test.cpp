// The record codecs against plain JsonCpp (support/jsoncpp_oracle.h): the
// same bytes written and the same fields read, for the classes of input that
// are easy to get wrong.

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "messages/envelope.h"
#include "messages/flat_object_reader.h"
#include "platform/process.h"
#include "support/jsoncpp_oracle.h"
#include "support/record_fields.h"
#include "support/text_paths.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using qeltest::DetailsFields;
using qeltest::ResponseFields;
using qeltest::ResultFields;
using qeltest::TextPath;

// Runs `body` with each text path the machine has in use, naming the path
// in any failure.
template<class Body> void forEachPath(Body body)
{
    qeltest::ForEachTextPath([&](TextPath path) {
        SCOPED_TRACE(std::string("text path ") + halvex::flat::TextPathName(path));
        body();
    });
}

std::string bytes(std::initializer_list<int> list)
{
    std::string text;
    for (int b : list)
        text.push_back(static_cast<char>(b));
    return text;
}

// Texts the writer must escape exactly as JsonCpp does.
std::vector<std::string> writerTexts()
{
    std::vector<std::string> texts = {
        "",
        "plain ASCII text",
        std::string("nul\0inside", 10),
        std::string(1, '\0'),
        "\x7f del is kept",
        "\"\\/\b\f\n\r\t",
        // Well-formed UTF-8 at the edges of each length.
        "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        // A lead byte takes the bytes it announces, whatever they are.
        "\xe2\x82|x",
        "\xc3\"quote taken",
        "\xc3\\backslash taken",
        "\xf0\x9f\"\\",
        // Cut short at the end.
        "\xc3",
        "\xe2\x82",
        "\xf0\x9f\x98",
        // Stray continuation bytes, overlong forms, surrogates, beyond U+10FFFF,
        // bytes that never start a sequence.
        "\x80\xbf",
        "\xc0\x80 \xc1\xbf \xe0\x80\x80 \xf0\x80\x80\x80",
        "\xed\xa0\x80 \xed\xbf\xbf",
        "\xf4\x90\x80\x80 \xf7\xbf\xbf\xbf",
        "\xf8\xf9\xfa\xfb\xfc\xfd\xfe\xff",
        bytes({ 0xf8, 'a', 0xfe, 'b' }),
    };
    // Every single byte, and every pair of bytes after some ASCII.
    for (int b = 0; b < 256; ++b)
        texts.push_back(std::string(1, static_cast<char>(b)));
    for (int first = 0x80; first < 256; ++first)
        for (int second = 0; second < 256; second += 3)
            texts.push_back("ab" + bytes({ first, second }) + "cd");
    // Three- and four-byte leads followed by every kind of byte.
    for (int lead : { 0xe0, 0xe2, 0xed, 0xef, 0xf0, 0xf4, 0xf7 })
        for (int next : { 0x00, 0x22, 0x5c, 0x41, 0x80, 0x9f, 0xa0, 0xbf, 0xc3, 0xff })
            for (int last : { 0x22, 0x80, 0xbf, 0x41 })
                texts.push_back(bytes({ lead, next, last, 0x80, 'z' }));
    // A special byte at every position of a run longer than a vector load.
    for (const char* special : { "\"", "\\", "\n", "\x01", "\xc3\xa9", "\xf0\x9f\x98\x80", "\xe2" })
        for (std::size_t at = 0; at <= 72; ++at)
            texts.push_back(std::string(at, 'a') + special + std::string(72 - at, 'b'));
    // Sequences of every length running across the blocks of the vector
    // paths at every offset, among others of their kind.
    for (const char* sequence : { "\xc3\xa9", "\xe6\x97\xa5", "\xf0\x9f\x98\x80", "\xf0\x8f\xbf\xbf" })
        for (std::size_t at = 0; at <= 35; ++at) {
            std::string text(at, 'a');
            while (text.size() < 100)
                text += sequence;
            texts.push_back(text);
        }
    texts.push_back(std::string(100000, 'x') + "\"" + std::string(100000, '\xc3'));
    return texts;
}

void checkWriters(const std::vector<std::string>& texts)
{
    const int pid = static_cast<int>(halvex::platform::CurrentProcessId());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const std::string& other = texts[(i * 7 + 3) % texts.size()];

        halvex::Result result;
        result.isSuccess = i % 2 == 0;
        result.message.errorCode.errorCode = static_cast<int>(i);
        result.message.errorCode.errorMessage = other;
        result.message.errorCode.errorSource = text;
        result.message.guid = other;
        result.message.response.command = text;
        result.message.response.data = text + other;
        ASSERT_EQ(halvex::SerializeResult(result), qeloracle::WriteResult(result)) << "text " << i;
        halvex::Notification request;
        request.command = text;
        request.data = other;
        halvex::Result asRequest;
        asRequest.message.guid = other;
        asRequest.message.response = request;
        ASSERT_EQ(halvex::SerializeRequest(other, request), qeloracle::WriteResult(asRequest))
            << "text " << i;

        halvex::ConnectionDetails details;
        details.extensionId = text;
        details.extensionName = other;
        details.extensionVersion = text;
        details.sdkVersion = other;
        details.sdkLanguage = text;
        details.name = other + text;
        ASSERT_EQ(halvex::ConnectionDetails::Serialize(details), qeloracle::WriteDetails(details, pid))
            << "text " << i;

        halvex::ConnectToQelCommandResponse response;
        response.callbackConnection = text;
        response.response = other;
        response.serverVersion = text;
        response.sdkVersion = other;
        ASSERT_EQ(
            halvex::ConnectToQelCommandResponse::Serialize(response), qeloracle::WriteResponse(response))
            << "text " << i;
    }
}

TEST(CodecIdentityTest, writers_give_jsoncpp_bytes)
{
    const std::vector<std::string> texts = writerTexts();
    forEachPath([&] { ASSERT_NO_FATAL_FAILURE(checkWriters(texts)); });
}

// Texts put together at random from pieces of every class the writer
// treats apart (plain, escaped, controls, UTF-8 of each length, malformed
// bytes), so that every mix of them falls across the vector paths' blocks.
std::vector<std::string> randomTexts(std::size_t count)
{
    const std::vector<std::string> pieces = { "a", "plain text ", "\"", "\\", "\n", "\t", "\x01", "\x1f",
        std::string(1, '\0'), "\x7f", "\xc3\xa9", "\xc2\x80", "\xdf\xbf", "\xe6\x97\xa5", "\xe2\x82\xac",
        "\xef\xbf\xbf", "\xed\xa0\x80", "\xe0\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf",
        "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xc0\x80", "\x80", "\xbf", "\xc3", "\xe6\x97",
        "\xf0\x9f\x98", "\xf8", "\xff" };
    std::mt19937 random(20261226);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        const std::size_t length = random() % 200;
        // Mostly one or two kinds at a time, as real texts are.
        const std::size_t first = random() % pieces.size();
        const std::size_t second = random() % pieces.size();
        while (text.size() < length) {
            const unsigned roll = random() % 8;
            text += pieces[roll < 4 ? first : roll < 7 ? second : random() % pieces.size()];
        }
        texts.push_back(text);
    }
    return texts;
}

TEST(CodecIdentityTest, writers_give_jsoncpp_bytes_for_random_texts)
{
    const std::vector<std::string> texts = randomTexts(5000);
    forEachPath([&] { ASSERT_NO_FATAL_FAILURE(checkWriters(texts)); });
}

TEST(CodecIdentityTest, x86_64_has_the_sse2_path_and_unknown_paths_are_refused)
{
    const std::vector<TextPath> paths = qeltest::AvailableTextPaths();
#if defined(__x86_64__) || defined(_M_X64)
    EXPECT_TRUE(halvex::flat::TextPathAvailable(TextPath::sse2));
#else
    EXPECT_FALSE(halvex::flat::UseTextPath(TextPath::sse2));
#endif
    if (!halvex::flat::TextPathAvailable(TextPath::avx2)) {
        EXPECT_FALSE(halvex::flat::UseTextPath(TextPath::avx2));
    }
    EXPECT_EQ(halvex::flat::ActiveTextPath(), paths.back());
    for (TextPath path : paths)
        std::printf("text path available: %s\n", halvex::flat::TextPathName(path));
}

TEST(CodecIdentityTest, writers_give_jsoncpp_bytes_for_ints_at_their_limits)
{
    const int pid = static_cast<int>(halvex::platform::CurrentProcessId());
    for (int value : { INT_MIN, INT_MIN + 1, -1000000000, -999999999, -10, -9, -1, 0, 1, 9, 10, 999999999,
             1000000000, INT_MAX - 1, INT_MAX }) {
        halvex::Result result;
        result.message.errorCode.errorCode = value;
        EXPECT_EQ(halvex::SerializeResult(result), qeloracle::WriteResult(result)) << value;
        halvex::ConnectionDetails details;
        details.method = value;
        details.type = value / -7;
        EXPECT_EQ(halvex::ConnectionDetails::Serialize(details), qeloracle::WriteDetails(details, pid))
            << value;
    }
}

// The envelope keys, to build texts from.
const std::string kOk = R"("isSuccess":true)";
const std::string kCode = R"("message.errorCode.errorCode")";
const std::string kGuid = R"("message.guid")";
const std::string kData = R"("message.response.data")";

struct ReadCase {
    const char* name;
    std::string text;
    // Whether the flat reader takes the text itself (with the envelope's
    // keys) rather than leaving it to JsonCpp.
    bool flat;
};

void PrintTo(const ReadCase& c, std::ostream* os)
{
    *os << c.name;
}

const ReadCase kReadCases[] = {
    // The common shape, taken by the flat reader.
    { "written_envelope", halvex::SerializeResult(halvex::Result()), true },
    { "empty_object", "{}", true },
    { "blanks_everywhere", " \t\r\n{ \n" + kGuid + " \t:\r\n\"g\" ,\n" + kOk + "\n}\n ", true },
    { "other_keys_skipped", R"({"a":"b","message.guid":"g","z":[1]})", false },
    { "other_keys_scalars", R"({"a":"b","message.guid":"g","z":-5,"y":null,"x":false})", true },
    { "duplicate_keys_last_wins", "{" + kGuid + ":\"first\"," + kGuid + ":\"second\"}", true },
    { "duplicate_key_bad_then_good", "{" + kCode + ":\"x\"," + kCode + ":7}", true },
    { "duplicate_key_good_then_bad", "{" + kCode + ":7," + kCode + ":\"x\"}", true },
    { "null_members", "{\"isSuccess\":null," + kCode + ":null," + kData + ":null}", true },
    { "simple_escapes", "{" + kData + R"(:"\"\\\/\b\f\n\r\t")" + "}", true },
    { "unicode_escapes", "{" + kData + R"(:"\u0041\u00e9\u20AC\ud83d\ude00\u0000")" + "}", true },
    { "lone_low_surrogate", "{" + kData + R"(:"\udc00x")" + "}", true },
    { "high_surrogate_with_any_escape", "{" + kData + R"(:"\ud800\u0041")" + "}", true },
    { "high_surrogate_alone", "{" + kData + R"(:"\ud800")" + "}", false },
    { "high_surrogate_then_text", "{" + kData + R"(:"\ud800abcdef")" + "}", false },
    { "bad_escape", "{" + kData + R"(:"\x")" + "}", false },
    { "bad_unicode_digit", "{" + kData + R"(:"\u12g4")" + "}", false },
    { "short_unicode_escape", "{" + kData + R"(:"\u12")" + "}", false },
    { "bad_escape_in_other_key", R"({"other":"\q","message.guid":"g"})", false },
    { "bad_escape_in_replaced_duplicate", "{" + kData + R"(:"\q",)" + kData + ":\"good\"}", false },
    { "bad_escape_in_replaced_number", "{" + kData + ":\"\\u12\"," + kData + ":5}", false },
    { "escaped_quote_runs", "{" + kData + R"(:"a\\\"b\\\\")" + "}", true },
    { "quote_inside_unicode_escape", "{" + kData + R"(:"\u1","x":"2"})", false },
    { "backslash_inside_unicode_escape", "{" + kData + R"(:"\u1\"23")" + "}", false },
    { "invalid_utf8_kept", "{" + kData + ":\"\xc3\x28 \xff \xed\xa0\x80 \xe2\x82\"}", true },
    { "raw_control_bytes_kept", "{" + kData + ":\"tab\tnl\n" + std::string(1, '\0') + "nul\"}", true },
    { "escaped_key", R"({"message.gu\u0069d":"g"})", false },
    { "empty_key", R"({"":1,"message.guid":"g"})", true },
    // Numbers of every form and range.
    { "int_limits", "{" + kCode + ":-2147483648,\"isSuccess\":2147483647}", true },
    { "int_above_range", "{" + kCode + ":2147483648}", true },
    { "int_below_range", "{" + kCode + ":-2147483649}", true },
    { "leading_zeros", "{" + kCode + ":007,\"isSuccess\":-0}", true },
    { "eighteen_digits", "{" + kCode + ":1," + kData + ":123456789012345678}", true },
    { "nineteen_digits", "{" + kData + ":1234567890123456789}", false },
    { "int64_limits", "{" + kData + ":-9223372036854775808," + kGuid + ":9223372036854775807}", false },
    { "uint64_range", "{" + kData + ":18446744073709551615}", false },
    { "beyond_uint64", "{" + kData + ":18446744073709551616}", false },
    { "fraction", "{" + kCode + ":1.9,\"isSuccess\":0.0}", false },
    { "negative_fraction", "{" + kCode + ":-1.9,\"isSuccess\":0.5}", false },
    { "exponent", "{" + kCode + ":2e3," + kData + ":1E400}", false },
    { "real_out_of_int_range", "{" + kCode + ":2.5e9}", false },
    { "fraction_as_text", "{" + kData + ":0.1}", false },
    { "plus_sign", "{" + kCode + ":+1}", false },
    { "lone_minus", "{" + kCode + ":-}", false },
    { "leading_dot", "{" + kCode + ":.5}", false },
    { "number_then_letter", "{" + kCode + ":12x}", false },
    // Conversions of every JSON type.
    { "success_as_number", R"({"isSuccess":-3})", true },
    { "success_as_zero", R"({"isSuccess":0})", true },
    { "success_as_text", R"({"isSuccess":"true"})", true },
    { "success_as_array", R"({"isSuccess":[]})", false },
    { "code_as_bool", "{" + kCode + ":true}", true },
    { "code_as_text", "{" + kCode + ":\"7\"}", true },
    { "code_as_object", "{" + kCode + ":{}}", false },
    { "text_as_number", "{" + kGuid + ":42," + kData + ":-7}", true },
    { "text_as_bool", "{" + kGuid + ":true," + kData + ":false}", true },
    { "text_as_object",
        "{\"isSuccess\":true," + kCode + ":7," + kGuid + ":\"g\",\"message.response.command\":{}}", false },
    { "text_as_array", "{" + kData + ":[\"a\"]}", false },
    // What JsonCpp's default reader also takes.
    { "block_comment", "/* c */{" + kGuid + ":/* c */\"g\"}/* c */", false },
    { "line_comment", "{" + kGuid + ":\"g\" // c\n}", false },
    { "trailing_comma", "{" + kGuid + ":\"g\",}", false },
    { "trailing_text", "{" + kGuid + ":\"g\"} trailing", false },
    { "second_object", "{" + kGuid + ":\"g\"}{}", false },
    { "nul_after_object", "{" + kGuid + ":\"g\"}" + std::string(1, '\0') + "x", false },
    { "byte_order_mark", "\xef\xbb\xbf{" + kGuid + ":\"g\"}", false },
    { "nested_object", R"({"message":{"guid":"g"}})", false },
    // Not JSON, or not an object.
    { "empty_text", "", false },
    { "blanks_only", " \n", false },
    { "not_json", "abc", false },
    { "truncated", "{" + kGuid + ":\"g", false },
    { "truncated_after_value", "{" + kGuid + ":\"g\"", false },
    { "missing_colon", "{" + kGuid + " \"g\"}", false },
    { "missing_comma", "{" + kGuid + ":\"g\" " + kOk + "}", false },
    { "bare_word", "{" + kGuid + ":tru}", false },
    { "nul_inside_object", "{" + kGuid + ":\"g\"" + std::string(1, '\0') + "}", false },
    { "null_root", "null", false },
    { "array_root", "[1,2]", false },
    { "number_root", "42", false },
    { "string_root", "\"text\"", false },
    { "too_deep", std::string(2000, '['), false },
    { "single_quotes", "{'message.guid':'g'}", false },
};

class CodecReadTest : public testing::TestWithParam<ReadCase> { };

TEST_P(CodecReadTest, readers_give_jsoncpp_fields)
{
    const std::string& text = GetParam().text;
    forEachPath([&] {
        EXPECT_EQ(ResultFields::Of(halvex::DeserializeResult(std::string_view(text))),
            ResultFields::Of(qeloracle::ReadResult(text)));
        EXPECT_EQ(
            ResultFields::Of(halvex::DeserializeResult(text)), ResultFields::Of(qeloracle::ReadResult(text)));
        EXPECT_EQ(DetailsFields::Of(halvex::ConnectionDetails::Deserialize(text)),
            DetailsFields::Of(qeloracle::ReadDetails(text)));
        EXPECT_EQ(ResponseFields::Of(halvex::ConnectToQelCommandResponse::Deserialize(text)),
            ResponseFields::Of(qeloracle::ReadResponse(text)));
    });
}

// The flat reader's own way: the shape read by ReadObject, the escapes of
// the members wanted checked as AsText decodes them.
bool takenByFlatReader(const std::string& text)
{
    const std::string_view keys[]
        = { "isSuccess", "message.errorCode.errorCode", "message.guid", "message.response.data" };
    halvex::flat::InMember found[4];
    if (!halvex::flat::ReadObject(text, keys, found, 4))
        return false;
    for (const halvex::flat::InMember& member : found) {
        std::string decoded;
        if (member.kind == halvex::flat::InMember::Kind::text && !halvex::flat::AsText(member, decoded))
            return false;
    }
    return true;
}

TEST_P(CodecReadTest, flat_reader_takes_only_the_common_shape)
{
    forEachPath([] { EXPECT_EQ(takenByFlatReader(GetParam().text), GetParam().flat); });
}

INSTANTIATE_TEST_SUITE_P(Classes, CodecReadTest, testing::ValuesIn(kReadCases),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The handshake records' own keys, in the shapes the flat reader takes and
// in those it leaves to JsonCpp.
TEST(CodecIdentityTest, handshake_readers_give_jsoncpp_fields)
{
    const std::string texts[] = {
        R"({"callbackConnection":"","response":"","sdkVersion":"","serverVersion":""})",
        R"({"clientProcessId":512,"extensionId":"id","extensionName":"n\u00e9","extensionVersion":"1",)"
        R"("method":0,"name":"5555","sdkLanguage":"C++","sdkVersion":"2","type":3})",
        R"({"method":true,"type":false,"name":80,"clientProcessId":null})",
        R"({"method":1,"type":"2","name":"n"})",
        R"({"method":2147483648,"name":"n"})",
        R"({"type":-2147483649})",
        R"({"method":1.5,"clientProcessId":-1.5})",
        R"({"name":"a","name":"b","elevated":0})",
        R"({"callbackConnection":"cb","response":{"a":1},"serverVersion":"s"})",
        R"({"callbackConnection":"cb\\path\"q\"","response":"r","serverVersion":7,"sdkVersion":true})",
        R"({"callbackConnection":"cb",})",
        R"({"callbackConnection":"cb"} x)",
    };
    for (const std::string& text : texts) {
        EXPECT_EQ(DetailsFields::Of(halvex::ConnectionDetails::Deserialize(text)),
            DetailsFields::Of(qeloracle::ReadDetails(text)))
            << text;
        EXPECT_EQ(ResponseFields::Of(halvex::ConnectToQelCommandResponse::Deserialize(text)),
            ResponseFields::Of(qeloracle::ReadResponse(text)))
            << text;
    }
}

// The envelope `result` read from `text`, and both handshake records read
// from it here, against JsonCpp's reading of `text`; the first difference
// is fatal.
void assertReadAsJsoncpp(const std::string& text, const halvex::Result& result)
{
    ASSERT_EQ(ResultFields::Of(result), ResultFields::Of(qeloracle::ReadResult(text))) << text;
    ASSERT_EQ(DetailsFields::Of(halvex::ConnectionDetails::Deserialize(text)),
        DetailsFields::Of(qeloracle::ReadDetails(text)))
        << text;
    ASSERT_EQ(ResponseFields::Of(halvex::ConnectToQelCommandResponse::Deserialize(text)),
        ResponseFields::Of(qeloracle::ReadResponse(text)))
        << text;
}

// Runs of backslashes of every length at every offset around the 16-byte
// blocks the reader scans, before a quote, a letter and a \u escape, in a
// member wanted and in one skipped.
TEST(CodecIdentityTest, backslash_runs_across_blocks_read_as_jsoncpp_reads_them)
{
    forEachPath([] {
        for (const std::string& key : { kData, std::string("\"other\"") })
            for (std::size_t at = 0; at <= 72; ++at)
                for (std::size_t run = 1; run <= 6; ++run)
                    for (const std::string after : { "\"", "n", "u00e9", "x" }) {
                        const std::string text = "{" + key + ":\"" + std::string(at, 'a')
                            + std::string(run, '\\') + after + "\"," + kGuid + ":\"g\"}";
                        ASSERT_NO_FATAL_FAILURE(
                            assertReadAsJsoncpp(text, halvex::DeserializeResult(std::string_view(text))));
                        // An odd run takes the byte after it, which must make an
                        // escape; an even one leaves a quote after it to close the
                        // text, and the object then goes wrong.
                        const bool good = run % 2 == 0 ? after != "\"" : after != "x";
                        EXPECT_EQ(takenByFlatReader(text), good) << text;
                    }
    });
}

// Flat objects put together at random from pieces of every class, read by
// both; a fixed seed keeps any failure reproducible.
TEST(CodecIdentityTest, random_flat_objects_read_as_jsoncpp_reads_them)
{
    const std::vector<std::string> keys = { "\"isSuccess\"", kCode, "\"message.errorCode.errorMessage\"",
        "\"message.errorCode.errorSource\"", kGuid, "\"message.response.command\"", kData,
        "\"callbackConnection\"", "\"method\"", "\"name\"", "\"other\"", "\"\"" };
    const std::vector<std::string> values = { "true", "false", "null", "0", "-0", "1", "-1", "2147483647",
        "2147483648", "-2147483648", "-2147483649", "123456789012345678", "1.5", "1e2", "\"\"", "\"text\"",
        R"("\"\\\/\b\f\n\r\t")", R"("\u00e9\ud83d\ude00")", R"("\udc00")", R"("\ud800\u0041")",
        "\"\xc3\x28\xff\"", "\"\\\\\"", "[]", "{}", R"("\q")", "tru", "-" };
    const std::vector<std::string> blanks = { "", " ", "\n\t", "\r\n " };
    std::mt19937 random(20261223);
    auto pick = [&random](const std::vector<std::string>& from) { return from[random() % from.size()]; };
    for (int round = 0; round < 20000; ++round) {
        std::string text = pick(blanks) + "{";
        const int members = static_cast<int>(random() % 6);
        for (int m = 0; m < members; ++m) {
            if (m != 0)
                text += pick(blanks) + ",";
            text += pick(blanks) + pick(keys) + pick(blanks) + ":" + pick(blanks) + pick(values);
        }
        text += pick(blanks) + (random() % 50 == 0 ? "," : "") + "}" + pick(blanks);
        forEachPath(
            [&] { ASSERT_NO_FATAL_FAILURE(assertReadAsJsoncpp(text, halvex::DeserializeResult(text))); });
        if (testing::Test::HasFatalFailure())
            return;
    }
}

// Texts of \u escapes drawn at random, of code points of every length,
// surrogates paired and lone, bad digits and escapes cut short, among
// short escapes and plain bytes, so that runs of every mix and length fall
// across the readers' blocks of four escapes.
TEST(CodecIdentityTest, random_unicode_escapes_read_as_jsoncpp_reads_them)
{
    const std::vector<std::string> pieces = { R"(\u0041)", R"(\u0000)", R"(\u007f)", R"(\u0080)", R"(\u00e9)",
        R"(\u07FF)", R"(\u0800)", R"(\u20ac)", R"(\u65e5)", R"(\uffff)", R"(\uD83D\uDE00)", R"(\udc00)",
        R"(\ud800)", R"(\u00g9)", R"(\u12)", R"(\n)", R"(\\)", "a", "\xc3\xa9" };
    std::mt19937 random(20261226);
    for (int round = 0; round < 5000; ++round) {
        std::string data;
        const std::size_t length = random() % 120;
        // Mostly \u escapes, the first five pieces' lengths mixed.
        while (data.size() < length)
            data += pieces[random() % 4 == 0 ? random() % pieces.size() : random() % 11];
        const std::string text = "{" + kData + ":\"" + data + "\"," + kGuid + ":\"g\"}";
        forEachPath([&] {
            ASSERT_NO_FATAL_FAILURE(
                assertReadAsJsoncpp(text, halvex::DeserializeResult(std::string_view(text))));
        });
        if (testing::Test::HasFatalFailure())
            return;
    }
}

} // namespace
