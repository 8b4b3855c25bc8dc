#include "platform/uuid.h"

// windows.h first: rpc.h relies on its declarations.
#include <windows.h>

#include <rpc.h>

namespace Torvel::Qel::Halvex::platform {

std::string NewUuid()
{
    UUID id;
    (void)::UuidCreate(&id);
    RPC_CSTR text = nullptr;
    std::string result;
    if (::UuidToStringA(&id, &text) == RPC_S_OK && text != nullptr) {
        result = reinterpret_cast<const char*>(text);
        (void)::RpcStringFreeA(&text);
    }
    return result;
}

} // namespace Torvel::Qel::Halvex::platform
