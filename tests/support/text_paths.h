#ifndef QELHALVEX_TESTS_SUPPORT_TEXT_PATHS_H
#define QELHALVEX_TESTS_SUPPORT_TEXT_PATHS_H

// Runs a piece of a test, fuzz target or benchmark with each of the codec's
// text paths in turn (messages/text_kernels.h).

#include <cstring>
#include <vector>

#include "messages/text_kernels.h"

namespace qeltest {

using Torvel::Qel::Halvex::flat::TextPath;

// The paths this build and CPU can take, the portable one first.
inline std::vector<TextPath> AvailableTextPaths()
{
    std::vector<TextPath> paths;
    for (TextPath path : { TextPath::portable, TextPath::sse2, TextPath::avx2 })
        if (Torvel::Qel::Halvex::flat::TextPathAvailable(path))
            paths.push_back(path);
    return paths;
}

// The widest path, which the library takes by itself.
inline TextPath WidestTextPath()
{
    return AvailableTextPaths().back();
}

// Runs `body(path)` with each available path in use; the widest is in use
// again afterwards.
template<class Body> void ForEachTextPath(Body body)
{
    for (TextPath path : AvailableTextPaths()) {
        Torvel::Qel::Halvex::flat::UseTextPath(path);
        body(path);
    }
    Torvel::Qel::Halvex::flat::UseTextPath(WidestTextPath());
}

// The path of the given name ("portable", "sse2", "avx2"); false for
// another name.
inline bool TextPathNamed(const char* name, TextPath& path)
{
    for (TextPath candidate : { TextPath::portable, TextPath::sse2, TextPath::avx2 }) {
        if (std::strcmp(name, Torvel::Qel::Halvex::flat::TextPathName(candidate)) == 0) {
            path = candidate;
            return true;
        }
    }
    return false;
}

} // namespace qeltest

#endif
