#ifndef TORVEL_QEL_HALVEX_CONNECT_TO_QEL_COMMAND_RESPONSE_H
#define TORVEL_QEL_HALVEX_CONNECT_TO_QEL_COMMAND_RESPONSE_H

/// \file
/// The ConnectToQelCommandResponse record: the broker's answer to the handshake.

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// The broker's answer to the "ConnectTo-Qel" handshake.
class QELHALVEX_API ConnectToQelCommandResponse {
public:
    /// An empty record.
    ConnectToQelCommandResponse();
    /// A copy of `other`.
    ConnectToQelCommandResponse(const ConnectToQelCommandResponse& other);
    /// Leaves every text of `other` empty.
    ConnectToQelCommandResponse(ConnectToQelCommandResponse&& other) noexcept;
    /// Releases what the object holds.
    ~ConnectToQelCommandResponse();
    /// Makes this a copy of `other`.
    ConnectToQelCommandResponse& operator=(const ConnectToQelCommandResponse& other);
    /// Leaves every text of `other` empty.
    ConnectToQelCommandResponse& operator=(ConnectToQelCommandResponse&& other) noexcept;

    /// The compact JSON text of `response`. Errors of the JSON library reach
    /// the caller.
    static std::string Serialize(ConnectToQelCommandResponse& response);

    /// The record read from `text`. Never throws; see ConnectionDetails.
    static ConnectToQelCommandResponse Deserialize(std::string text);

    /// Where the client sends its requests after the handshake; empty means
    /// the handshake failed. Over ipc a full path: the client connects to
    /// "ipc://" + this text, so a bare name would be taken relative to the
    /// client's working directory (and the connect still succeeds). Over TCP
    /// a port: the client connects to "tcp://localhost:" + this text. The
    /// wire protocol is described in docs/protocol.md.
    std::string callbackConnection;
    /// The broker's word on the handshake, such as "Connected".
    std::string response;
    /// The broker's name and version.
    std::string serverVersion;
    /// The version of the library the broker uses.
    std::string sdkVersion;
};

} // namespace Torvel::Qel::Halvex

#endif
