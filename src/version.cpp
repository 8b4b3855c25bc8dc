/*
 * Reports the library version, as text and as three numbers, from the same macros.
 */
#include "torvel/qel/halvex/version.h"

// The extra level expands the argument first; #x alone would give the macro's name, not its
// number.
#define QELHALVEX_STRINGIFY_(x) #x
#define QELHALVEX_STRINGIFY(x) QELHALVEX_STRINGIFY_(x)

namespace Torvel::Qel::Halvex {

const char* Version() noexcept
{
    return QELHALVEX_STRINGIFY(QELHALVEX_VERSION_MAJOR) "." QELHALVEX_STRINGIFY(
        QELHALVEX_VERSION_MINOR) "." QELHALVEX_STRINGIFY(QELHALVEX_VERSION_PATCH);
}

int VersionMajor() noexcept
{
    return QELHALVEX_VERSION_MAJOR;
}

int VersionMinor() noexcept
{
    return QELHALVEX_VERSION_MINOR;
}

int VersionPatch() noexcept
{
    return QELHALVEX_VERSION_PATCH;
}

} // namespace Torvel::Qel::Halvex
