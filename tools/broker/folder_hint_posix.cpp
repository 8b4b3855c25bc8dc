/*
 * Builds the hint from the environment as it stands at the moment of the call.
 */
#include "broker/folder_hint.h"

#include <cstdlib>

namespace qelbroker {

namespace {

// An empty variable counts as unset: with fallback /var/lib the text ends "(unset: /var/lib)",
// while a value of /tmp/q gives "(now '/tmp/q')".
std::string now(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return std::string(variable) + " (unset: " + fallback + ")";
    return std::string(variable) + " (now '" + value + "')";
}

} // namespace

std::string FolderSettingsHint()
{
    return "; " + now("QELHALVEX_DATA_DIR", "/var/lib") + " and "
        + now("QELHALVEX_STORE_ROOT", "/var/lib/torvel/registry")
        + " move the socket folder and the store (to folders you may write; give the clients the same), or "
          "serve"
          " --tcp PORT, which needs neither";
}

} // namespace qelbroker
