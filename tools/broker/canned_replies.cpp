/*
 * Turns a stream of JSON lines into a map from command to reply. load opens the path and hands the
 * stream to read, which passes each non-blank line to readLine and gathers the results in a local
 * map. That map replaces the member only after the whole stream has been accepted, so a failed
 * read leaves earlier replies as they were. find then matches commands exactly, case included.
 */
#include "broker/canned_replies.h"

#include <climits>
#include <fstream>

#include "common/envelope_json.h"

namespace qelbroker {

namespace {

// One line's reply, or false with `why`.
bool readLine(const std::string& line, std::string& command, CannedReply& reply, std::string& why)
{
    Json::Value root;
    if (!qeltools::ParseStrictJson(line, root) || !root.isObject()) {
        why = "not a JSON object";
        return false;
    }
    // Types are checked for each key before any value is converted, so the conversions further
    // down cannot meet a wrong type. An explicit null is refused as well.
    for (const std::string& key : root.getMemberNames()) {
        const Json::Value& value = root[key];
        if (key == "command" || key == "data" || key == "errorSource" || key == "errorMessage") {
            if (!value.isString()) {
                why = "\"" + key + "\" must be a string";
                return false;
            }
        } else if (key == "isSuccess") {
            if (!value.isBool()) {
                why = "\"isSuccess\" must be true or false";
                return false;
            }
        } else if (key == "errorCode") {
            // isInt goes by value: 404.0 passes, while 404.5 and 2147483648 are refused.
            if (!value.isInt()) {
                why = "\"errorCode\" must be an integer from " + std::to_string(INT_MIN) + " to "
                    + std::to_string(INT_MAX);
                return false;
            }
        } else {
            why = "unknown key \"" + key + "\"";
            return false;
        }
    }
    command = root.get("command", "").asString();
    // A missing command and an empty one both arrive here as empty text.
    if (command.empty()) {
        why = "\"command\" is required and not empty";
        return false;
    }
    reply.data = root.get("data", "").asString();
    reply.isSuccess = root.get("isSuccess", true).asBool();
    reply.errorCode = root.get("errorCode", 0).asInt();
    reply.errorSource = root.get("errorSource", "").asString();
    reply.errorMessage = root.get("errorMessage", "").asString();
    return true;
}

std::string lineError(const std::string& name, int number, const std::string& why)
{
    return "--replies " + name + " line " + std::to_string(number) + ": " + why;
}

} // namespace

bool CannedReplies::load(const std::string& path, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "--replies: cannot read " + path;
        return false;
    }
    return read(in, path, error);
}

bool CannedReplies::read(std::istream& in, const std::string& name, std::string& error)
{
    std::map<std::string, CannedReply> loaded;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The file is opened in binary mode, so a CRLF line still ends in its carriage return
        // here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos)
            continue;
        std::string command;
        CannedReply reply;
        std::string why;
        if (!readLine(line, command, reply, why)) {
            error = lineError(name, number, why);
            return false;
        }
        // emplace leaves an existing entry alone and reports false, which is how a repeated
        // command shows.
        if (!loaded.emplace(command, reply).second) {
            error = lineError(name, number, "a second reply for '" + command + "'");
            return false;
        }
    }
    // getline ends the loop on a read error just as at end of file; without this test a partly
    // read file would be accepted.
    if (in.bad()) {
        error = "--replies: cannot read " + name;
        return false;
    }
    replies = std::move(loaded);
    return true;
}

const CannedReply* CannedReplies::find(const std::string& command) const
{
    const auto it = replies.find(command);
    // Points into the map, so it holds only until a later successful read replaces the replies.
    return it != replies.end() ? &it->second : nullptr;
}

} // namespace qelbroker
