/*
 * Returns the same question about the registry key, whatever the arguments are.
 */
#include "client/store_hint.h"

namespace qelclient {

std::string StoreHint(int, const std::string&)
{
    return "is qel-broker running? is its socket name published under "
           "HKEY_LOCAL_MACHINE\\Software\\Torvel\\QEL\\broker?";
}

} // namespace qelclient
