#ifndef QELHALVEX_MESSAGES_TAKE_H
#define QELHALVEX_MESSAGES_TAKE_H

#include <string>
#include <utility>

namespace Torvel::Qel::Halvex::detail {

// Moves a text out and leaves the source empty, by our own code rather than
// by whatever the standard library's move leaves behind.
inline std::string take(std::string& text) noexcept
{
    std::string taken = std::move(text);
    text.clear();
    return taken;
}

} // namespace Torvel::Qel::Halvex::detail

#endif
