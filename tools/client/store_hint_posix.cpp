#include "client/store_hint.h"

#include <cstdlib>

namespace qelclient {

namespace {

std::string describe(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0')
        return std::string(value) + " (" + variable + ")";
    return std::string(fallback) + " (the default; " + variable + " is not set)";
}

} // namespace

std::string StoreHint()
{
    return "is the store root " + describe("QELHALVEX_STORE_ROOT", "/var/lib/torvel/registry")
        + " and the data folder " + describe("QELHALVEX_DATA_DIR", "/var/lib") + " the broker's?";
}

} // namespace qelclient
