#include "platform/text.h"

#include <windows.h>

namespace Torvel::Qel::Halvex::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are passed to the API as wchar_t");

int Utf16ToUtf8(const char16_t* text, int length, char* out, int capacity) noexcept
{
    // -1 would make the converter look for a terminator; 0 is refused by it.
    if (length <= 0 || text == nullptr || capacity < 0)
        return 0;
    return ::WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(text), length,
        capacity == 0 ? nullptr : out, capacity, nullptr, nullptr);
}

} // namespace Torvel::Qel::Halvex::platform
