#ifndef QEL_TOOLS_COMMON_TOOL_VERSION_H
#define QEL_TOOLS_COMMON_TOOL_VERSION_H

#include <string>

#include <torvel/qel/halvex/version.h>

#define QEL_TOOLS_STRINGIFY_(x) #x
#define QEL_TOOLS_STRINGIFY(x) QEL_TOOLS_STRINGIFY_(x)

namespace qeltools {

// The library's version as "major.minor.patch". The tools are released with
// the library and carry the same number.
inline constexpr const char kVersion[] = QEL_TOOLS_STRINGIFY(QELHALVEX_VERSION_MAJOR) "." QEL_TOOLS_STRINGIFY(
    QELHALVEX_VERSION_MINOR) "." QEL_TOOLS_STRINGIFY(QELHALVEX_VERSION_PATCH);

// The text of --version. The first line has the "program (package) version"
// form that man page generators read.
inline std::string VersionText(const std::string& program)
{
    return program + " (QelHalvex) " + kVersion
        + "\nCopyright (c) 2026 the QelHalvex authors.\n"
          "License: MIT. This is free software: you are free to change and redistribute it.\n"
          "There is NO WARRANTY, to the extent permitted by law.\n";
}

} // namespace qeltools

#endif
