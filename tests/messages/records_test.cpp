/*
 * Moves and copies four record types and compares the results, with the same four tests run on
 * each type. Fields<T> makes a filled record and reads a record back as a list of texts and a list
 * of numbers; the fixture compares these lists, and the tests do the moves and copies in between.
 * After a move the target must hold every listed value, while the source must have empty texts and
 * unchanged numbers. A field left out of both lists is not compared at all, so a new field has to
 * be added to Filled and to one of them.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"
#include "torvel/qel/halvex/notification.h"
#include "torvel/qel/halvex/result.h"

namespace {

using Torvel::Qel::Halvex::ConnectionDetails;
using Torvel::Qel::Halvex::ConnectToQelCommandResponse;
using Torvel::Qel::Halvex::Notification;
using Torvel::Qel::Halvex::Result;

using Texts = std::vector<std::string>;
using Numbers = std::vector<long long>;

// Short texts stay in the string's own buffer, long ones live on the heap;
// a move must empty both kinds.
std::string text(int i)
{
    // Odd numbers give the short form and even ones the long: text(1) is "t1", text(2) ends in
    // "#2". No two numbers give the same text, so swapped fields show up in a comparison.
    return i % 2 ? "t" + std::to_string(i)
                 : "a text longer than any small-string buffer #" + std::to_string(i);
}

// For each record: one with every field set away from its default, and its
// texts and numbers in order of declaration.
template<class T> struct Fields;

template<> struct Fields<Notification> {
    static Notification Filled()
    {
        Notification n;
        n.command = text(1);
        n.data = text(2);
        return n;
    }
    static Texts TextsOf(const Notification& n) { return { n.command, n.data }; }
    static Numbers NumbersOf(const Notification&) { return {}; }
};

// The fields sit at several depths: in the record, in message, and in its response and errorCode.
// They are listed flat, so a nested part that did not move is noticed too.
template<> struct Fields<Result> {
    static Result Filled()
    {
        Result r;
        r.isSuccess = true;
        r.message.guid = text(1);
        r.message.response.command = text(2);
        r.message.response.data = text(3);
        r.message.errorCode.errorCode = 2;
        r.message.errorCode.errorSource = text(4);
        r.message.errorCode.errorMessage = text(5);
        return r;
    }
    static Texts TextsOf(const Result& r)
    {
        return { r.message.guid, r.message.response.command, r.message.response.data,
            r.message.errorCode.errorSource, r.message.errorCode.errorMessage };
    }
    // The bool becomes 1, so a filled record gives { 1, 2 }.
    static Numbers NumbersOf(const Result& r) { return { r.isSuccess, r.message.errorCode.errorCode }; }
};

template<> struct Fields<ConnectionDetails> {
    static ConnectionDetails Filled()
    {
        ConnectionDetails d;
        d.clientProcessId = 512;
        d.method = 0;
        d.type = 7;
        d.elevated = 0;
        d.extensionId = text(1);
        d.extensionName = text(2);
        d.extensionVersion = text(3);
        d.sdkVersion = text(4);
        d.sdkLanguage = text(5);
        d.name = text(6);
        return d;
    }
    static Texts TextsOf(const ConnectionDetails& d)
    {
        return { d.extensionId, d.extensionName, d.extensionVersion, d.sdkVersion, d.sdkLanguage, d.name };
    }
    // A filled record gives { 512, 0, 7, 0 }; the zeros are set values like the others.
    static Numbers NumbersOf(const ConnectionDetails& d)
    {
        return { d.clientProcessId, d.method, d.type, d.elevated };
    }
};

template<> struct Fields<ConnectToQelCommandResponse> {
    static ConnectToQelCommandResponse Filled()
    {
        ConnectToQelCommandResponse r;
        r.callbackConnection = text(1);
        r.response = text(2);
        r.serverVersion = text(3);
        r.sdkVersion = text(4);
        return r;
    }
    static Texts TextsOf(const ConnectToQelCommandResponse& r)
    {
        return { r.callbackConnection, r.response, r.serverVersion, r.sdkVersion };
    }
    static Numbers NumbersOf(const ConnectToQelCommandResponse&) { return {}; }
};

template<class T> class RecordsTest : public testing::Test {
protected:
    using F = Fields<T>;

    // Compares with a newly made record, since the source of a move no longer holds the texts.
    static void expectFilled(const T& record)
    {
        const T filled = F::Filled();
        EXPECT_EQ(F::TextsOf(record), F::TextsOf(filled));
        EXPECT_EQ(F::NumbersOf(record), F::NumbersOf(filled));
    }

    static void expectMovedFrom(const T& record)
    {
        // Texts(n) is n empty strings, one for each text field: 2 for Notification, 5 for Result.
        EXPECT_EQ(F::TextsOf(record), Texts(F::TextsOf(record).size()));
        EXPECT_EQ(F::NumbersOf(record), F::NumbersOf(F::Filled()));
    }
};

using RecordTypes = testing::Types<Notification, Result, ConnectionDetails, ConnectToQelCommandResponse>;

class RecordNames {
public:
    // GoogleTest uses this name in place of the type's index in the suite name. The last name is
    // also the fallback, so a type added to RecordTypes needs its own case.
    template<class T> static std::string GetName(int)
    {
        if (std::is_same_v<T, Notification>)
            return "Notification";
        if (std::is_same_v<T, Result>)
            return "Result";
        if (std::is_same_v<T, ConnectionDetails>)
            return "ConnectionDetails";
        return "ConnectToQelCommandResponse";
    }
};

TYPED_TEST_SUITE(RecordsTest, RecordTypes, RecordNames);

TYPED_TEST(RecordsTest, move_construction_empties_texts_and_keeps_numbers)
{
    TypeParam source = TestFixture::F::Filled();
    TypeParam target(std::move(source));
    TestFixture::expectFilled(target);
    // Reading the source after the move is intended. The standard leaves a moved-from string valid
    // but with unspecified contents; these records must do more and leave it empty.
    TestFixture::expectMovedFrom(source);
}

TYPED_TEST(RecordsTest, move_assignment_empties_texts_and_keeps_numbers)
{
    TypeParam source = TestFixture::F::Filled();
    TypeParam target;
    // The target already exists, so this runs the assignment operator and not the constructor.
    target = std::move(source);
    TestFixture::expectFilled(target);
    TestFixture::expectMovedFrom(source);
}

TYPED_TEST(RecordsTest, self_move_assignment_keeps_the_record)
{
    TypeParam record = TestFixture::F::Filled();
    // Moving a variable straight into itself can draw a compiler warning; the reference makes the
    // same self-move without naming record twice.
    TypeParam& alias = record;
    record = std::move(alias);
    TestFixture::expectFilled(record);
}

TYPED_TEST(RecordsTest, copies_leave_the_source_as_it_was)
{
    const TypeParam source = TestFixture::F::Filled();
    TypeParam constructed(source);
    TypeParam assigned;
    assigned = source;
    // Checked after both copies, so a change made by either one would show.
    TestFixture::expectFilled(source);
    TestFixture::expectFilled(constructed);
    TestFixture::expectFilled(assigned);
}

} // namespace
