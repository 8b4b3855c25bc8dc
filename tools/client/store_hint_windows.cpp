#include "client/store_hint.h"

namespace qelclient {

std::string StoreHint()
{
    return "is its socket name published under HKEY_LOCAL_MACHINE\\Software\\Torvel\\QEL\\broker?";
}

} // namespace qelclient
