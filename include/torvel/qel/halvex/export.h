#ifndef TORVEL_QEL_HALVEX_EXPORT_H
#define TORVEL_QEL_HALVEX_EXPORT_H

/// \file
/// QELHALVEX_API marks the classes visible from the shared library.
/// The build defines QELHALVEX_BUILDING_SHARED; consumers of the shared
/// library get QELHALVEX_USING_SHARED from the package. A static build
/// defines neither.
#if defined(QELHALVEX_BUILDING_SHARED) && defined(QELHALVEX_USING_SHARED)
#error "Define either QELHALVEX_BUILDING_SHARED or QELHALVEX_USING_SHARED, not both."
#endif

#if defined(_WIN32)
#if defined(QELHALVEX_BUILDING_SHARED)
#define QELHALVEX_API __declspec(dllexport)
#elif defined(QELHALVEX_USING_SHARED)
#define QELHALVEX_API __declspec(dllimport)
#else
#define QELHALVEX_API
#endif
#elif defined(__GNUC__) || defined(__clang__)
#define QELHALVEX_API __attribute__((visibility("default")))
#else
#define QELHALVEX_API
#endif

#endif
