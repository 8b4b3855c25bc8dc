#ifndef QELHALVEX_PLATFORM_POSIX_SETTING_H
#define QELHALVEX_PLATFORM_POSIX_SETTING_H

#include <cstdlib>

namespace Torvel::Qel::Halvex::platform {

// The value of the environment variable `variable`, or `fallback` when it is
// unset or empty.
inline const char* SettingOr(const char* variable, const char* fallback) noexcept
{
    const char* configured = std::getenv(variable);
    return configured != nullptr && *configured != '\0' ? configured : fallback;
}

} // namespace Torvel::Qel::Halvex::platform

#endif
