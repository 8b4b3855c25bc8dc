#ifndef TORVEL_QEL_HALVEX_VERSION_H
#define TORVEL_QEL_HALVEX_VERSION_H

/// \file
/// The library's version. The macros give the version a host was compiled
/// against; the functions give the version of the library actually loaded,
/// which may be a later compatible release (same major number).
//
// The build reads the three numbers below into the CMake project version,
// the pkg-config version and the tools' --version output.

#include "torvel/qel/halvex/export.h"

/// The major version a host was compiled against; the SONAME.
#define QELHALVEX_VERSION_MAJOR 1
/// The minor version a host was compiled against.
#define QELHALVEX_VERSION_MINOR 1
/// The patch version a host was compiled against.
#define QELHALVEX_VERSION_PATCH 0

namespace Torvel::Qel::Halvex {

/// The loaded library's version as "major.minor.patch", for example "1.0.0".
/// The text is static: never null, never to be freed. Any thread may call.
QELHALVEX_API const char* Version() noexcept;

/// The parts of Version() as numbers. Any thread may call.
/// @{
QELHALVEX_API int VersionMajor() noexcept;
QELHALVEX_API int VersionMinor() noexcept;
QELHALVEX_API int VersionPatch() noexcept;
/// @}

} // namespace Torvel::Qel::Halvex

#endif
