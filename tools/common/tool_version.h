#ifndef QEL_TOOLS_COMMON_TOOL_VERSION_H
#define QEL_TOOLS_COMMON_TOOL_VERSION_H

#include <torvel/qel/halvex/version.h>

#define QEL_TOOLS_STRINGIFY_(x) #x
#define QEL_TOOLS_STRINGIFY(x) QEL_TOOLS_STRINGIFY_(x)

namespace qeltools {

// The library's version as "major.minor.patch". The tools are released with
// the library and carry the same number.
inline constexpr const char kVersion[] = QEL_TOOLS_STRINGIFY(QELHALVEX_VERSION_MAJOR) "." QEL_TOOLS_STRINGIFY(
    QELHALVEX_VERSION_MINOR) "." QEL_TOOLS_STRINGIFY(QELHALVEX_VERSION_PATCH);

} // namespace qeltools

#endif
