// qel-client: talks to a broker through the library's client endpoint. See
// ClientUsage for what it does.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <torvel/qel/halvex.h>

#include "client/options.h"
#include "client/replay.h"
#include "client/store_hint.h"
#include "common/tool_version.h"

namespace {

namespace halvex = Torvel::Qel::Halvex;
using halvex::ConnectionDetails;
using halvex::Notification;
using halvex::Result;

// kNoReply: no reply to the request, because none came in time or the one
// that came carried another guid.
enum ExitCode { kAllSuccessful = 0, kUnsuccessful = 1, kBadOptions = 2, kHandshakeFailed = 3, kNoReply = 4 };

// How long SendAndWait waits for the reply to any command but the handshake,
// and so the client without --timeout-ms.
constexpr int kLibraryRequestLimitMs = 60000;

// `text` in double quotes, with quotes, backslashes and control characters
// escaped, so that every reply prints on one line.
std::string quote(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string valueName(int elevated)
{
    return elevated == 1 ? "razudez-elevatedsocket" : "razudez-usersocket";
}

std::string handshakeFailure(const qelclient::ClientOptions& options, const ConnectionDetails& details)
{
    if (options.method == halvex::kMethodTcp)
        return "handshake with the broker at "
            + halvex::TransportConnectAddress(halvex::kMethodTcp, options.port)
            + " failed (is qel-broker running there?)";
    const std::string hint = qelclient::StoreHint(options.elevated, details.name);
    if (details.name.empty())
        return "handshake with the broker failed: no socket name is published as "
            + valueName(options.elevated) + " (" + hint + ")";
    return "handshake with the broker at socket '" + details.name + "' (published as "
        + valueName(options.elevated) + ") failed (" + hint + ")";
}

class Conversation {
public:
    Conversation(halvex::INotificationBase& endpoint, int timeoutMs)
        : endpoint(endpoint), timeoutMs(timeoutMs)
    { }

    // One request and its reply, printed. The exit code it calls for.
    int exchange(const std::string& command, const std::string& data)
    {
        ++count;
        Notification request;
        request.command = command;
        request.data = data;
        // Send, then wait: unlike SendAndWait, this keeps the request's guid
        // and a reply that carries another one, so both can be shown.
        Result reply;
        const std::string guid = endpoint.Send(request);
        if (!guid.empty())
            reply = endpoint.WaitForMessage(timeoutMs < 0 ? kLibraryRequestLimitMs : timeoutMs);
        // Taken before anything else calls the library.
        std::string reason = halvex::LastErrorMessage();
        // A reply is not a failure to the library; the words are those of
        // SendAndWait's reason for it.
        if (!guid.empty() && !reply.message.guid.empty() && reply.message.guid != guid)
            reason = "reply carried guid " + reply.message.guid + ", expected " + guid;
        const std::string n = std::to_string(count);
        std::cout << "request " << n << ": command=" << quote(command) << " data=" << quote(data)
                  << " guid=" << (guid.empty() ? "(none)" : guid) << '\n';

        if (reply.message.guid.empty() || reply.message.guid != guid) {
            std::cout << "reply " << n << ":   (none)" << std::endl;
            std::cerr << "qel-client: request " << n << " (" << command << "): " << missingReply(guid, reply)
                      << '\n'
                      << "qel-client: reason: " << reason << std::endl;
            return kNoReply;
        }
        std::cout << "reply " << n << ":   isSuccess=" << (reply.isSuccess ? "true" : "false")
                  << " guid=" << reply.message.guid << " data=" << quote(reply.message.response.data);
        const halvex::ResultError& error = reply.message.errorCode;
        if (!reply.isSuccess || error.errorCode != 0 || !error.errorSource.empty()
            || !error.errorMessage.empty())
            std::cout << " errorCode=" << error.errorCode << " errorSource=" << quote(error.errorSource)
                      << " errorMessage=" << quote(error.errorMessage);
        std::cout << std::endl;
        return reply.isSuccess ? kAllSuccessful : kUnsuccessful;
    }

private:
    std::string missingReply(const std::string& guid, const Result& reply) const
    {
        if (guid.empty())
            return "the request could not be sent";
        if (!reply.message.guid.empty())
            return "the reply carries another guid (" + reply.message.guid + ")";
        return "no reply within " + std::to_string(timeoutMs < 0 ? kLibraryRequestLimitMs : timeoutMs)
            + " ms (a broker may end a session that was idle too long)";
    }

    halvex::INotificationBase& endpoint;
    const int timeoutMs;
    int count = 0;
};

int run(const qelclient::ClientOptions& options)
{
    std::vector<qelclient::RecordedExchange> recorded;
    if (!options.replayFile.empty()) {
        std::ifstream in(options.replayFile, std::ios::binary);
        std::string error = "cannot read " + options.replayFile;
        if (!in || !qelclient::ReadRecord(in, options.replayFile, recorded, error)) {
            std::cerr << "qel-client: --replay: " << error << std::endl;
            return kBadOptions;
        }
    }
    std::unique_ptr<halvex::INotificationBase> client;
    try {
        halvex::NotificationFactory factory;
        client.reset(factory.GetInstance("Client"));
    } catch (const zmq::error_t& e) {
        std::cerr << "qel-client: cannot create the client endpoint: " << e.what() << std::endl;
        return kHandshakeFailed;
    }

    ConnectionDetails details;
    details.method = options.method;
    details.elevated = options.elevated;
    details.name = options.method == halvex::kMethodTcp ? options.port : std::string();
    details.type = 0;
    details.extensionId = "qel-client";
    details.extensionName = "qel-client";
    details.extensionVersion = qeltools::kVersion;
    details.sdkVersion = qeltools::kVersion;
    details.sdkLanguage = "C++";

    if (client->Start(details) != 0) {
        const std::string reason = halvex::LastErrorMessage();
        std::cerr << "qel-client: " << handshakeFailure(options, details) << '\n'
                  << "qel-client: reason: " << reason << std::endl;
        client->Stop();
        return kHandshakeFailed;
    }
    // The record as the handshake carried it: for ipc its name is the
    // socket name read from the store.
    std::cout << "handshake record sent: " << ConnectionDetails::Serialize(details) << '\n';
    std::cout << "callback address: " << client->GetSocket().get(zmq::sockopt::last_endpoint) << std::endl;

    Conversation conversation(*client, options.timeoutMs);
    int status = kAllSuccessful;
    if (!options.replayFile.empty()) {
        status = qelclient::Replay(*client, recorded, options.timeoutMs, std::cout, std::cerr);
    } else if (!options.fromStdin) {
        status = conversation.exchange(options.command, options.data);
    } else {
        std::string line;
        std::string command;
        std::string data;
        while (std::getline(std::cin, line)) {
            if (!qelclient::SplitRequestLine(line, command, data))
                continue;
            const int outcome = conversation.exchange(command, data);
            // After a lost reply the request socket cannot send again.
            if (outcome == kNoReply) {
                status = kNoReply;
                break;
            }
            if (outcome != kAllSuccessful)
                status = outcome;
        }
    }
    client->Stop();
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    const qelclient::ParsedOptions parsed
        = qelclient::ParseClientOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::cerr << "qel-client: " << parsed.error << "\nTry 'qel-client --help'." << std::endl;
        return kBadOptions;
    }
    if (parsed.options.help) {
        std::cout << qelclient::ClientUsage();
        return kAllSuccessful;
    }
    if (parsed.options.version) {
        std::cout << qeltools::VersionText("qel-client");
        return kAllSuccessful;
    }
    return run(parsed.options);
}
