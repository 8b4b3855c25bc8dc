#include "platform/machine_store.h"

#include <windows.h>

#include "platform/text.h"

namespace Torvel::Qel::Halvex::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are passed to the API as wchar_t");

const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

StoreStatus translate(LSTATUS status)
{
    switch (status) {
    case ERROR_SUCCESS:
        return StoreStatus::success;
    case ERROR_MORE_DATA:
        return StoreStatus::moreData;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return StoreStatus::notFound;
    case ERROR_UNSUPPORTED_TYPE:
        return StoreStatus::wrongType;
    default:
        return StoreStatus::other;
    }
}

// Throws std::bad_alloc only.
std::string utf8(const std::u16string& text)
{
    const int length = static_cast<int>(text.size());
    std::string result(static_cast<std::size_t>(Utf16ToUtf8(text.data(), length, nullptr, 0)), '\0');
    if (!result.empty())
        (void)Utf16ToUtf8(text.data(), length, &result[0], static_cast<int>(result.size()));
    return result;
}

} // namespace

void MachineKey::Close() noexcept
{
    if (!open)
        return;
    open = false;
    (void)::RegCloseKey(reinterpret_cast<HKEY>(handle));
    handle = 0;
}

StoreStatus OpenMachineKey(const std::u16string& keyPath, MachineKey& key) noexcept
{
    key.Close();
    HKEY opened = nullptr;
    const LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath), 0, KEY_READ, &opened);
    if (status == ERROR_SUCCESS) {
        key.handle = reinterpret_cast<std::uintptr_t>(opened);
        key.open = true;
    }
    return translate(status);
}

StoreStatus ReadMachineString(const std::u16string& keyPath, const std::u16string& valueName, char16_t* data,
    std::uint32_t& byteCount) noexcept
{
    // RRF_RT_REG_SZ alone lets an expandable string through, expanded; with
    // RRF_NOEXPAND it keeps its type and the restriction refuses it.
    DWORD size = data == nullptr ? 0 : byteCount;
    const LSTATUS status = ::RegGetValueW(HKEY_LOCAL_MACHINE, wide(keyPath), wide(valueName),
        RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr, data, &size);
    byteCount = size;
    return translate(status);
}

std::string MachineValueLocation(const std::u16string& keyPath, const std::u16string& valueName)
{
    return "HKEY_LOCAL_MACHINE\\" + utf8(keyPath) + "\\" + utf8(valueName);
}

} // namespace Torvel::Qel::Halvex::platform
