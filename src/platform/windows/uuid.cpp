#include "platform/uuid.h"

// windows.h first: rpc.h relies on its declarations.
#include <windows.h>

#include <rpc.h>

namespace Torvel::Qel::Halvex::platform {

namespace {

// Frees the RPC runtime's string also when copying it out throws.
struct RpcText {
    RPC_CSTR text = nullptr;
    RpcText() = default;
    RpcText(const RpcText&) = delete;
    RpcText& operator=(const RpcText&) = delete;
    ~RpcText()
    {
        if (text != nullptr)
            (void)::RpcStringFreeA(&text);
    }
};

} // namespace

std::string NewUuid()
{
    UUID id;
    (void)::UuidCreate(&id);
    RpcText formatted;
    if (::UuidToStringA(&id, &formatted.text) != RPC_S_OK || formatted.text == nullptr)
        return std::string();
    return std::string(reinterpret_cast<const char*>(formatted.text));
}

} // namespace Torvel::Qel::Halvex::platform
