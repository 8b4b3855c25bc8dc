#ifndef TORVEL_QEL_HALVEX_NOTIFICATION_H
#define TORVEL_QEL_HALVEX_NOTIFICATION_H

/// \file
/// The Notification record: a command and its data.

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// A command and its argument or answer.
///
/// Texts the library writes to the wire should hold UTF-8. Texts it reads
/// hold what the peer's JSON decodes to, byte for byte, as JsonCpp's reader
/// decodes it, which is not always UTF-8: raw bytes that are not UTF-8 stay
/// as they came; a `\u` escape of a low surrogate without a high one before
/// it (`\udc00`) becomes the three bytes of that code point (ED B0 80); a
/// high surrogate followed by any other `\u` escape is joined with it as a
/// pair (`\ud800\u0041` reads as U+10041, `\ud800\ud800` as U+10000). A
/// high surrogate not followed by a `\u` escape makes the whole message
/// unreadable. A host that needs UTF-8 checks the texts it receives.
class QELHALVEX_API Notification {
public:
    /// An empty record.
    Notification();
    /// A copy of `other`.
    Notification(const Notification& other);
    /// Leaves both texts of `other` empty.
    Notification(Notification&& other) noexcept;
    /// Releases what the object holds.
    ~Notification();
    /// Makes this a copy of `other`.
    Notification& operator=(const Notification& other);
    /// Leaves both texts of `other` empty.
    Notification& operator=(Notification&& other) noexcept;

    /// The command, such as "Echo" or "ConnectTo-Qel".
    std::string command;
    /// The command's argument, or its answer.
    std::string data;
};

} // namespace Torvel::Qel::Halvex

#endif
