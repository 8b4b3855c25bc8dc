#ifndef TORVEL_QEL_HALVEX_NOTIFICATION_H
#define TORVEL_QEL_HALVEX_NOTIFICATION_H

#include <string>

#include "torvel/qel/halvex/export.h"

namespace Torvel::Qel::Halvex {

/// A command and its argument or answer. Texts hold UTF-8.
class QELHALVEX_API Notification {
public:
    Notification();
    Notification(const Notification& other);
    /// Leaves both texts of `other` empty.
    Notification(Notification&& other) noexcept;
    ~Notification();
    Notification& operator=(const Notification& other);
    /// Leaves both texts of `other` empty.
    Notification& operator=(Notification&& other) noexcept;

    std::string command;
    std::string data;
};

} // namespace Torvel::Qel::Halvex

#endif
