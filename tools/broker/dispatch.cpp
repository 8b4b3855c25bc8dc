/*
 * Turns one request into one reply frame and records both. answer parses the frame, records the
 * request, picks a single source for the reply and then records that reply with its source and the
 * time taken. For a routed request, the session's links carry the frame to the server and
 * routeReply judges what came back. open has to run first, because it fills the routes, canned
 * replies and record that answer relies on.
 */
#include "broker/dispatch.h"

#include <chrono>

#include "broker/commands.h"
#include "common/envelope_json.h"

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;
using halvex::Result;

bool Dispatcher::open(const BrokerOptions& options, std::string& error)
{
    routes = options.routes;
    timeoutMs = options.routeTimeoutMs;
    // Loaded before the record is opened, so a refused replies file ends the start without the
    // record file being touched. load names its option in the error itself; the record's error
    // gets its prefix here.
    if (!options.repliesFile.empty() && !cannedReplies.load(options.repliesFile, error))
        return false;
    if (!options.recordFile.empty() && !record.open(options.recordFile, options.recordDataLimit, error)) {
        error = "--record: " + error;
        return false;
    }
    return true;
}

std::string Dispatcher::answer(const std::string& frame, int frames, int session,
    const halvex::ConnectionDetails& client, RouteLinks& links, const std::atomic<bool>& stop)
{
    const auto start = std::chrono::steady_clock::now();
    const Result request = qeltools::ReadEnvelope(frame);
    const int process = client.clientProcessId;
    // Recorded before an answer is sought, so the request is already noted while a slow route is
    // being waited for.
    record.request(session, process, request);

    Result reply;
    std::string text;
    AnsweredBy by = AnsweredBy::broker;
    const Route* route = nullptr;
    const std::string& command = request.message.response.command;
    // A malformed request goes to the broker's own answer, which refuses it.
    const bool malformed = IsMalformed(request);
    const CannedReply* canned = nullptr;
    // The frame count comes first, so a message of several frames never reaches a route or canned
    // reply, even when the frame given here is valid by itself.
    if (frames != 1) {
        reply = Failure(request, kMalformedRequest, SeveralFramesRefusal(frames));
    } else if (!malformed && (route = FindRoute(routes, command)) != nullptr) {
        by = AnsweredBy::route;
        const Forwarded forwarded = links.forward(route->address, frame, stop);
        bool passed = false;
        // A Result comes back in either case because the record needs one; passed tells whether it
        // is the server's or a failure made here.
        reply = routeReply(*route, request, forwarded, passed);
        // The server's own reply goes on as it came.
        if (passed)
            text = forwarded.reply;
    } else if (!malformed && (canned = cannedReplies.find(command)) != nullptr) {
        by = AnsweredBy::cannedReply;
        // Fields are copied without being checked against each other: a line with errorCode 7 and
        // no isSuccess goes out as a success carrying code 7.
        reply.isSuccess = canned->isSuccess;
        reply.message.guid = request.message.guid;
        reply.message.response.command = command;
        reply.message.response.data = canned->data;
        reply.message.errorCode.errorCode = canned->errorCode;
        reply.message.errorCode.errorSource = canned->errorSource;
        reply.message.errorCode.errorMessage = canned->errorMessage;
    } else {
        reply = AnswerSessionRequest(request, client);
    }
    // Text is set only for a passed server reply, which parsed as a JSON object and so cannot be
    // empty.
    if (text.empty())
        text = qeltools::WriteEnvelope(reply);

    // Covers parsing, any wait for a route and writing the envelope, but not the recording of the
    // reply.
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;
    record.reply(
        session, process, reply, by, route != nullptr ? route->address : std::string(), elapsed.count());
    return text;
}

// Checks run from transport to content: outcome, frame count, envelope, guid. passed turns true
// only after the last one.
Result Dispatcher::routeReply(
    const Route& route, const Result& request, const Forwarded& forwarded, bool& passed) const
{
    passed = false;
    const std::string name = "route " + RouteText(route);
    const std::string limit = std::to_string(timeoutMs) + " ms (--route-timeout-ms)";
    switch (forwarded.outcome) {
    case Forwarded::kReplied:
        break;
    case Forwarded::kNoServer:
        return Failure(request, kRouteFailed, name + ": no server took the request within " + limit);
    case Forwarded::kTimedOut:
        return Failure(request, kRouteTimedOut, name + ": no reply within " + limit);
    case Forwarded::kStopped:
        return Failure(request, kSessionUnavailable, name + ": the broker is stopping");
    case Forwarded::kFailed:
        return Failure(request, kRouteFailed, name + ": " + forwarded.problem);
    }
    if (forwarded.frames != 1)
        return Failure(request, kRouteFailed,
            name + ": the server answered with " + std::to_string(forwarded.frames) + " frames, not one");
    Json::Value root;
    Result reply = qeltools::ReadEnvelope(forwarded.reply);
    // The raw JSON is parsed again to see whether the guid key is really there; isMember looks for
    // one key spelled with the dot, not for a guid nested inside a message object.
    if (!qeltools::ParseJson(forwarded.reply, root) || !root.isObject() || !root.isMember("message.guid")
        || (!reply.isSuccess && reply.message.response.data == "InvalidJson"))
        return Failure(request, kRouteFailed, name + ": the server's reply is not an envelope");
    // A well-formed reply to another request must not pass as the answer to this one: request guid
    // "a1" and reply guid "b2" give a 502.
    if (reply.message.guid != request.message.guid)
        return Failure(request, kRouteFailed,
            name + ": the server's reply carries guid '" + reply.message.guid + "', not the request's");
    // A server's own unsuccessful reply gets here too and is passed on.
    passed = true;
    return reply;
}

} // namespace qelbroker
