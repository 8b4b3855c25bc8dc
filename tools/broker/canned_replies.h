#ifndef QEL_TOOLS_BROKER_CANNED_REPLIES_H
#define QEL_TOOLS_BROKER_CANNED_REPLIES_H

#include <istream>
#include <map>
#include <string>

namespace qelbroker {

// A fixed reply to one command, sent under the request's guid and command.
struct CannedReply {
    std::string data;
    bool isSuccess = true;
    int errorCode = 0;
    std::string errorSource;
    std::string errorMessage;
};

// The replies of a --replies file: JSON Lines, one object per command with
// the keys "command" (required, a non-empty string), "data",
// "errorSource" and "errorMessage" (strings), "isSuccess" (true or false)
// and "errorCode" (an integer). Blank lines are skipped; any other key, a
// second line for one command or a line that is no such object is refused.
class CannedReplies {
public:
    // False with `error` naming the file and the line when it cannot be
    // read or a line is refused; nothing is kept then.
    bool load(const std::string& path, std::string& error);
    // The same from `in`; `name` stands for the file in messages.
    bool read(std::istream& in, const std::string& name, std::string& error);

    // The reply for `command`, or null.
    const CannedReply* find(const std::string& command) const;
    std::size_t size() const { return replies.size(); }

private:
    std::map<std::string, CannedReply> replies;
};

} // namespace qelbroker

#endif
