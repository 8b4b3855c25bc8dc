/*
 * Flattens the library's Result, ConnectionDetails and ConnectToQelCommandResponse into structs
 * that a test can build, compare and print. Of() copies a record that the code under test
 * produced, while a test row states the expected value, either from a default changed by chained
 * with... calls or as a brace list. Both sides then meet in operator==, which compares the tuples
 * that tied() returns, and PrintTo shows both when they differ. A new field therefore has to be
 * added to the struct, Of(), tied() and PrintTo together: left out of tied() it is not compared,
 * and left out of Of() it keeps its default.
 */
#ifndef QELHALVEX_TESTS_MESSAGES_RECORD_FIELDS_H
#define QELHALVEX_TESTS_MESSAGES_RECORD_FIELDS_H

// Plain copies of the records' fields, comparable and printable, so that a
// table row can state every field it expects in one value.

#include <ostream>
#include <string>
#include <tuple>
#include <utility>

#include "torvel/qel/halvex/connect_to_qel_command_response.h"
#include "torvel/qel/halvex/connection_details.h"
#include "torvel/qel/halvex/result.h"

namespace qeltest {

namespace halvex = Torvel::Qel::Halvex;

// Starts with the fields of a default Result.
struct ResultFields {
    bool isSuccess = false;
    int errorCode = 0;
    std::string errorMessage;
    std::string errorSource;
    std::string guid;
    std::string command;
    std::string data;

    // Pulls the nested members up to one level, so r.message.errorCode.errorCode becomes errorCode
    // and r.message.response.data becomes data. The strings are copied, so the result does not
    // depend on r afterwards.
    static ResultFields Of(const halvex::Result& r)
    {
        ResultFields f;
        f.isSuccess = r.isSuccess;
        f.errorCode = r.message.errorCode.errorCode;
        f.errorMessage = r.message.errorCode.errorMessage;
        f.errorSource = r.message.errorCode.errorSource;
        f.guid = r.message.guid;
        f.command = r.message.response.command;
        f.data = r.message.response.data;
        return f;
    }

    // What a reader gives for JSON that parsed but could not be read.
    static ResultFields Invalid() { return ResultFields().withData("InvalidJson"); }

    // The with... methods assign in place and return *this through the comma operator, so calls
    // chain: ResultFields().withSuccess(true).withGuid("g"). On a temporary the returned reference
    // is good only until the end of the full expression, so keep the result by value, as Invalid()
    // does by returning a copy.
    ResultFields& withSuccess(bool v) { return isSuccess = v, *this; }
    ResultFields& withErrorCode(int v) { return errorCode = v, *this; }
    ResultFields& withErrorMessage(std::string v) { return errorMessage = std::move(v), *this; }
    ResultFields& withErrorSource(std::string v) { return errorSource = std::move(v), *this; }
    ResultFields& withGuid(std::string v) { return guid = std::move(v), *this; }
    ResultFields& withCommand(std::string v) { return command = std::move(v), *this; }
    ResultFields& withData(std::string v) { return data = std::move(v), *this; }

    // Gives a tuple of references into this object, so comparing copies no strings, but the tuple
    // must not outlive the object. A mismatch in a field that is missing here would go unnoticed.
    auto tied() const
    {
        return std::tie(isSuccess, errorCode, errorMessage, errorSource, guid, command, data);
    }
    bool operator==(const ResultFields& o) const { return tied() == o.tied(); }
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of ResultFields. Texts are written between quotes but not escaped: an empty one shows as "", and
// a line break inside one breaks the output line.
inline void PrintTo(const ResultFields& f, std::ostream* os)
{
    *os << "{isSuccess " << f.isSuccess << ", errorCode " << f.errorCode << ", errorMessage \""
        << f.errorMessage << "\", errorSource \"" << f.errorSource << "\", guid \"" << f.guid
        << "\", command \"" << f.command << "\", data \"" << f.data << "\"}";
}

// Starts with the fields of a default ConnectionDetails.
struct DetailsFields {
    int clientProcessId = 0;
    // The one field in which a default record and AllMissing() differ: 1 here, 0 when an object
    // without the key was read.
    int method = 1;
    int type = 0;
    // Unlike method, this stays 1 in AllMissing(), so a missing key is expected to leave it at 1.
    int elevated = 1;
    std::string extensionId;
    std::string extensionName;
    std::string extensionVersion;
    std::string sdkVersion;
    std::string sdkLanguage;
    std::string name;

    // Goes member by member, since the order of the fields here need not be that of
    // ConnectionDetails. A field forgotten here would hold its default and could still match a row
    // that expects the default.
    static DetailsFields Of(const halvex::ConnectionDetails& d)
    {
        DetailsFields f;
        f.clientProcessId = d.clientProcessId;
        f.method = d.method;
        f.type = d.type;
        f.elevated = d.elevated;
        f.extensionId = d.extensionId;
        f.extensionName = d.extensionName;
        f.extensionVersion = d.extensionVersion;
        f.sdkVersion = d.sdkVersion;
        f.sdkLanguage = d.sdkLanguage;
        f.name = d.name;
        return f;
    }

    // What a reader gives for a null or empty object: every key missing.
    static DetailsFields AllMissing() { return DetailsFields().withMethod(0); }

    // Same chaining as in ResultFields, with the same limit on references to a temporary.
    DetailsFields& withClientProcessId(int v) { return clientProcessId = v, *this; }
    DetailsFields& withMethod(int v) { return method = v, *this; }
    DetailsFields& withType(int v) { return type = v, *this; }
    DetailsFields& withElevated(int v) { return elevated = v, *this; }
    DetailsFields& withExtensionId(std::string v) { return extensionId = std::move(v), *this; }
    DetailsFields& withExtensionName(std::string v) { return extensionName = std::move(v), *this; }
    DetailsFields& withExtensionVersion(std::string v) { return extensionVersion = std::move(v), *this; }
    DetailsFields& withSdkVersion(std::string v) { return sdkVersion = std::move(v), *this; }
    DetailsFields& withSdkLanguage(std::string v) { return sdkLanguage = std::move(v), *this; }
    DetailsFields& withName(std::string v) { return name = std::move(v), *this; }

    // Both sides of a comparison use this one list, so its order does not affect equality; only a
    // missing field would.
    auto tied() const
    {
        return std::tie(clientProcessId, method, type, elevated, extensionId, extensionName, extensionVersion,
            sdkVersion, sdkLanguage, name);
    }
    bool operator==(const DetailsFields& o) const { return tied() == o.tied(); }
};

// Numbers are printed bare and texts in quotes, which keeps an empty text visible in a failure
// message.
inline void PrintTo(const DetailsFields& f, std::ostream* os)
{
    *os << "{clientProcessId " << f.clientProcessId << ", method " << f.method << ", type " << f.type
        << ", elevated " << f.elevated << ", extensionId \"" << f.extensionId << "\", extensionName \""
        << f.extensionName << "\", extensionVersion \"" << f.extensionVersion << "\", sdkVersion \""
        << f.sdkVersion << "\", sdkLanguage \"" << f.sdkLanguage << "\", name \"" << f.name << "\"}";
}

// Starts with the fields of a default ConnectToQelCommandResponse.
struct ResponseFields {
    // There are no with... methods here: a row fills the struct with a brace list in the order of
    // declaration. All four members are strings, so swapping two of them would still compile and
    // would silently change the meaning of each such list, the one in Of() included.
    std::string callbackConnection;
    std::string response;
    std::string serverVersion;
    std::string sdkVersion;

    static ResponseFields Of(const halvex::ConnectToQelCommandResponse& r)
    {
        return ResponseFields { r.callbackConnection, r.response, r.serverVersion, r.sdkVersion };
    }

    auto tied() const { return std::tie(callbackConnection, response, serverVersion, sdkVersion); }
    bool operator==(const ResponseFields& o) const { return tied() == o.tied(); }
};

inline void PrintTo(const ResponseFields& f, std::ostream* os)
{
    *os << "{callbackConnection \"" << f.callbackConnection << "\", response \"" << f.response
        << "\", serverVersion \"" << f.serverVersion << "\", sdkVersion \"" << f.sdkVersion << "\"}";
}

// A table row for a reader test: the text read and every field it gives.
template<class Fields> struct ReadCase {
    // Not owned, so it has to point to something that outlives the row, such as a string literal.
    const char* name;
    std::string text;
    Fields expected;
};

// Prints the row's name alone, which keeps the parameter shown by GoogleTest short even when the
// text is long; the fields appear through their own PrintTo when a comparison fails.
template<class Fields> void PrintTo(const ReadCase<Fields>& c, std::ostream* os)
{
    *os << c.name;
}

} // namespace qeltest

#endif
