#ifndef TORVEL_QEL_HALVEX_NOTIFICATION_H
#define TORVEL_QEL_HALVEX_NOTIFICATION_H

/// \file
/// The Notification record: a command and its data.

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// A command and its argument or answer. Texts hold UTF-8.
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
