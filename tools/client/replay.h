#ifndef QEL_TOOLS_CLIENT_REPLAY_H
#define QEL_TOOLS_CLIENT_REPLAY_H

#include <cstddef>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <torvel/qel/halvex.h>

namespace qelclient {

// One message of a qel-broker --record file.
struct RecordedMessage {
    std::string command;
    // As recorded: cut when shorter than dataSize.
    std::string data;
    std::size_t dataSize = 0;
    bool isSuccess = false;
    int errorCode = 0;
    std::string errorSource;
    std::string errorMessage;

    bool cut() const { return data.size() < dataSize; }
};

// A recorded request and the reply the record holds for it, if any.
struct RecordedExchange {
    // The request's line in the file.
    int line = 0;
    RecordedMessage request;
    bool replied = false;
    RecordedMessage reply;
};

// The exchanges of a record in the order of their requests; a reply is
// matched to its request by session and guid. False with `error` naming
// the line when a line is not a record line.
bool ReadRecord(
    std::istream& in, const std::string& name, std::vector<RecordedExchange>& exchanges, std::string& error);

// How `now` differs from the recorded reply, one text per field ("data:
// recorded "a", now "b""); empty when it does not. Recorded data that was
// cut is compared as far as it goes, and by size.
std::vector<std::string> ReplyDifferences(
    const RecordedMessage& recorded, const Torvel::Qel::Halvex::Result& now);

// Sends each recorded request again through `endpoint` (a started client)
// and prints whether its reply is the recorded one. `timeoutMs` as for
// --timeout-ms (-1: the library's limit). Requests whose data the record
// cut are not sent. The exit code: 0 every reply as recorded, 1 one
// differs, 4 a reply did not come.
int Replay(Torvel::Qel::Halvex::INotificationBase& endpoint, const std::vector<RecordedExchange>& exchanges,
    int timeoutMs, std::ostream& out, std::ostream& err);

} // namespace qelclient

#endif
