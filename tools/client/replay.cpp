/*
 * Reads a traffic record back into request and reply pairs, sends the requests again and compares
 * the new replies with the old. ReadRecord checks each non-blank line strictly and stops at the
 * first bad one, so Replay works on data whose types are known. Replay sends one request at a time
 * and waits for its reply before the next, handing each pair of replies to ReplyDifferences. A
 * missing reply ends the whole run, while a differing one is only counted.
 */
#include "client/replay.h"

#include <climits>
#include <map>
#include <utility>

#include "common/envelope_json.h"

namespace qelclient {

namespace halvex = Torvel::Qel::Halvex;

namespace {

// Values are shown as JSON strings, so an empty text is still visible and quotes or line breaks
// inside it are escaped.
std::string quoted(const std::string& text)
{
    return qeltools::WriteJson(Json::Value(text));
}

// The message of one record line, or false with `why`.
bool readMessage(const Json::Value& root, RecordedMessage& message, std::string& why)
{
    const char* const strings[] = { "command", "guid", "data", "errorSource", "errorMessage" };
    // A missing key reads as a null value, which is not a string, so this test catches absent
    // fields as well as wrong types.
    for (const char* key : strings)
        if (!root[key].isString()) {
            why = std::string("\"") + key + "\" is not a string";
            return false;
        }
    // The conversions below depend on these checks. The session is checked here too, although the
    // message does not hold it, because ReadRecord uses it in its matching key.
    if (!root["isSuccess"].isBool() || !root["errorCode"].isInt() || !root["dataSize"].isUInt64()
        || !root["session"].isInt()) {
        why = "\"isSuccess\", \"errorCode\", \"dataSize\" or \"session\" is missing or of another type";
        return false;
    }
    message.command = root["command"].asString();
    message.data = root["data"].asString();
    message.dataSize = static_cast<std::size_t>(root["dataSize"].asUInt64());
    message.isSuccess = root["isSuccess"].asBool();
    message.errorCode = root["errorCode"].asInt();
    message.errorSource = root["errorSource"].asString();
    message.errorMessage = root["errorMessage"].asString();
    // More data than the stated size is a contradiction, and cut() would report such a message as
    // complete.
    if (message.data.size() > message.dataSize) {
        why = "\"data\" is longer than \"dataSize\"";
        return false;
    }
    return true;
}

std::string lineError(const std::string& name, int number, const std::string& why)
{
    return name + " line " + std::to_string(number) + ": " + why;
}

} // namespace

bool ReadRecord(
    std::istream& in, const std::string& name, std::vector<RecordedExchange>& exchanges, std::string& error)
{
    exchanges.clear();
    // (session, guid) of a request still without its reply: its index.
    std::map<std::pair<int, std::string>, std::size_t> open;
    std::string line;
    // The number goes up for blank lines too, so errors and RecordedExchange::line give the
    // position in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.find_first_not_of(" \t\r") == std::string::npos)
            continue;
        Json::Value root;
        RecordedMessage message;
        std::string why;
        // Every failing step leaves its reason in why, and the && keeps the direction test from
        // running after readMessage has failed and set its own.
        if (!qeltools::ParseStrictJson(line, root) || !root.isObject())
            why = "not a JSON object";
        else if (readMessage(root, message, why) && root["direction"] != "request"
            && root["direction"] != "reply")
            why = "\"direction\" is neither \"request\" nor \"reply\"";
        if (!why.empty()) {
            error = lineError(name, number, why);
            return false;
        }
        // The session is part of the key so that equal guids in two sessions stay apart: a reply
        // for session 2 does not go to the request of session 1.
        const auto key = std::make_pair(root["session"].asInt(), root["guid"].asString());
        if (root["direction"] == "request") {
            RecordedExchange exchange;
            exchange.line = number;
            exchange.request = message;
            // The map holds an index, not a pointer, because push_back may move the exchanges. It
            // is taken before the push, when the size equals the new element's position. A
            // repeated key replaces the older entry, so a later reply goes to the newer request.
            open[key] = exchanges.size();
            exchanges.push_back(exchange);
        } else {
            const auto it = open.find(key);
            // A reply without its request (the record began later): nothing
            // to send.
            if (it == open.end())
                continue;
            exchanges[it->second].replied = true;
            exchanges[it->second].reply = message;
            // Once answered, the request is closed, and a second reply with the same key is passed
            // over like one without a request.
            open.erase(it);
        }
    }
    return true;
}

std::vector<std::string> ReplyDifferences(const RecordedMessage& recorded, const halvex::Result& now)
{
    std::vector<std::string> differences;
    auto compare = [&differences](const char* field, const std::string& was, const std::string& is) {
        if (was != is)
            differences.push_back(std::string(field) + ": recorded " + was + ", now " + is);
    };
    // Command and guid are left out of the comparison; a new run gets new guids.
    compare("isSuccess", recorded.isSuccess ? "true" : "false", now.isSuccess ? "true" : "false");
    compare("errorCode", std::to_string(recorded.errorCode), std::to_string(now.message.errorCode.errorCode));
    compare("errorSource", quoted(recorded.errorSource), quoted(now.message.errorCode.errorSource));
    compare("errorMessage", quoted(recorded.errorMessage), quoted(now.message.errorCode.errorMessage));
    const std::string& data = now.message.response.data;
    if (!recorded.cut()) {
        // Cut data can be judged only by total size and by the part that was kept. If 3 of 10
        // bytes were kept, a new reply of 10 bytes with the same first 3 counts as equal, whatever
        // follows them.
        compare("data", quoted(recorded.data), quoted(data));
    } else if (data.size() != recorded.dataSize
        || data.compare(0, recorded.data.size(), recorded.data) != 0) {
        differences.push_back("data: recorded " + std::to_string(recorded.dataSize) + " bytes beginning "
            + quoted(recorded.data) + ", now " + std::to_string(data.size()) + " bytes "
            + quoted(data.substr(0, recorded.data.size()))
            + (data.size() > recorded.data.size() ? "..." : ""));
    }
    return differences;
}

int Replay(halvex::INotificationBase& endpoint, const std::vector<RecordedExchange>& exchanges, int timeoutMs,
    std::ostream& out, std::ostream& err)
{
    int same = 0;
    int differ = 0;
    int skipped = 0;
    int count = 0;
    for (const RecordedExchange& exchange : exchanges) {
        const std::string n = std::to_string(++count);
        const std::string head = "replay " + n + " (line " + std::to_string(exchange.line)
            + "): command=" + quoted(exchange.request.command);
        // Tested before anything is sent, since the full data is not known and a shortened request
        // could get a different reply.
        if (exchange.request.cut()) {
            out << head << ": not sent, the record keeps " << exchange.request.data.size() << " of its "
                << exchange.request.dataSize << " data bytes" << std::endl;
            ++skipped;
            continue;
        }
        halvex::Notification request;
        request.command = exchange.request.command;
        request.data = exchange.request.data;
        halvex::Result reply;
        std::string guid;
        // SendAndWait returns no separate guid, so it is taken from the reply, and the test below
        // then asks only whether a reply came. With a limit, Send gives the guid to compare
        // against, and an empty one means that nothing was sent to wait for.
        if (timeoutMs < 0) {
            reply = endpoint.SendAndWait(request);
            guid = reply.message.guid;
        } else {
            guid = endpoint.Send(request);
            if (!guid.empty())
                reply = endpoint.WaitForMessage(timeoutMs);
        }
        if (guid.empty() || reply.message.guid != guid) {
            out << head << ": no reply" << std::endl;
            err << "qel-client: replay " << n << ": no reply; reason: " << halvex::LastErrorMessage()
                << std::endl;
            // Ends the run without the summary line. The value is the client's exit code for a
            // missing reply, which main passes on unchanged.
            return 4;
        }
        // Tested after the exchange, so a request without a recorded reply still reaches the
        // broker; only the comparison is dropped.
        if (!exchange.replied) {
            out << head << ": the record holds no reply to compare with" << std::endl;
            ++skipped;
            continue;
        }
        const std::vector<std::string> differences = ReplyDifferences(exchange.reply, reply);
        if (differences.empty()) {
            out << head << ": same" << std::endl;
            ++same;
            continue;
        }
        ++differ;
        out << head << ": differs" << std::endl;
        for (const std::string& difference : differences)
            out << "  " << difference << std::endl;
    }
    out << "replayed " << count << " requests: " << same << " same, " << differ << " differ, " << skipped
        << " not compared" << std::endl;
    // Skipped exchanges do not affect the result: 3 same, 0 differ and 2 skipped gives 0, and a
    // single difference gives 1.
    return differ == 0 ? 0 : 1;
}

} // namespace qelclient
