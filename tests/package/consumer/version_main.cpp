// A host outside the tree asks the loaded library for its version. Prints
// Version() and exits 0 when it agrees with the numbers of the same call,
// with the header the host was built against and with the CMake package's
// version (QELHALVEX_PACKAGE_VERSION, set by CMakeLists.txt).

#include <cstring>
#include <iostream>
#include <string>

#include <torvel/qel/halvex.h>

namespace halvex = Torvel::Qel::Halvex;

int main()
{
    const char* version = halvex::Version();
    if (version == nullptr) {
        std::cerr << "Version() returned null" << std::endl;
        return 1;
    }
    const std::string fromNumbers = std::to_string(halvex::VersionMajor()) + "."
        + std::to_string(halvex::VersionMinor()) + "." + std::to_string(halvex::VersionPatch());
    const std::string fromHeader = std::to_string(QELHALVEX_VERSION_MAJOR) + "."
        + std::to_string(QELHALVEX_VERSION_MINOR) + "." + std::to_string(QELHALVEX_VERSION_PATCH);
    int status = 0;
    for (const auto& [what, text] : { std::pair<const char*, std::string> { "the numbers", fromNumbers },
             { "the header", fromHeader }, { "the CMake package", QELHALVEX_PACKAGE_VERSION } }) {
        if (text != version) {
            std::cerr << "Version() is '" << version << "' but " << what << " say '" << text << "'"
                      << std::endl;
            status = 1;
        }
    }
    std::cout << version << std::endl;
    return status;
}
