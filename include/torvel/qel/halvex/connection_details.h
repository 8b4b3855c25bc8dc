#ifndef TORVEL_QEL_HALVEX_CONNECTION_DETAILS_H
#define TORVEL_QEL_HALVEX_CONNECTION_DETAILS_H

/// \file
/// The ConnectionDetails record: who the host is and where to connect or bind.

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// What a host tells the library about itself and where to connect or bind.
class QELHALVEX_API ConnectionDetails {
public:
    /// An empty record.
    ConnectionDetails();
    /// A copy of `other`.
    ConnectionDetails(const ConnectionDetails& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    ConnectionDetails(ConnectionDetails&& other) noexcept;
    /// Releases what the object holds.
    ~ConnectionDetails();
    /// Makes this a copy of `other`.
    ConnectionDetails& operator=(const ConnectionDetails& other);
    /// Leaves every text of `other` empty; its numbers are kept.
    ConnectionDetails& operator=(ConnectionDetails&& other) noexcept;

    /// The compact JSON text of `details`. Its "clientProcessId" is the id of
    /// the calling process, never the record's own field; `elevated` is not
    /// written. Errors of the JSON library reach the caller.
    static std::string Serialize(ConnectionDetails& details);

    /// The record read from `text`. Never throws: a text that does not parse
    /// gives a default record; a reading that fails part-way keeps the
    /// fields read before the failure.
    static ConnectionDetails Deserialize(std::string text);

    /// The process id of the process that wrote the text this record was read
    /// from (0 when none was read).
    int GetClientProcessId();

    /// The sending process's id as read from a text; see GetClientProcessId().
    int clientProcessId;
    /// 1 inter-process, 0 TCP.
    int method;
    /// Carried to the broker; no meaning inside the library.
    int type;
    /// 1 selects the elevated broker, anything else the shared-user broker.
    /// Never on the wire.
    int elevated;
    /// The host's id, carried to the broker.
    std::string extensionId;
    /// The host's name, carried to the broker.
    std::string extensionName;
    /// The host's version, carried to the broker.
    std::string extensionVersion;
    /// The version of the library the host uses, carried to the broker.
    std::string sdkVersion;
    /// The host's programming language, such as "C++".
    std::string sdkLanguage;
    /// Socket name or TCP port that addresses are built from.
    std::string name;
};

} // namespace Torvel::Qel::Halvex

#endif
