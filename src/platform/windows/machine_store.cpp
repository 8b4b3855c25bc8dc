/*
 * Reads, writes and deletes string values below HKEY_LOCAL_MACHINE and turns the Windows result
 * codes into StoreStatus. Key paths and value names arrive as UTF-16 and go to the API unconverted
 * through wide(), while the text to be written arrives as UTF-8 and is converted first. A reader
 * without a known size calls ReadMachineString with no buffer to learn the byte count, then again
 * with a buffer. Writing and deleting each open a key handle of their own and also hand back the
 * raw code, which SystemErrorText can turn into a message.
 */
#include "platform/machine_store.h"

#include <exception>
#include <string>

#include <windows.h>

#include "platform/text.h"

namespace Torvel::Qel::Halvex::platform {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are passed to the API as wchar_t");

// Gives a view, not a copy: the pointer is good while `text` lives unchanged. The API stops at the
// first NUL, so a path or name with one inside is cut there.
const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// A missing key and a missing value both become notFound; a caller cannot tell them apart by the
// status.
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
    // Cleared together with the handle, so a second Close returns early and the handle is not
    // closed twice.
    open = false;
    (void)::RegCloseKey(reinterpret_cast<HKEY>(handle));
    handle = 0;
}

StoreStatus OpenMachineKey(const std::u16string& keyPath, MachineKey& key) noexcept
{
    // Closing first keeps an already open key from losing its handle, and leaves `key` closed when
    // the open below fails.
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
    // Set whatever the status: after a measuring call or moreData it is the room needed, in bytes
    // and with the terminator, not in characters.
    byteCount = size;
    return translate(status);
}

std::string MachineValueLocation(const std::u16string& keyPath, const std::u16string& valueName)
{
    return "HKEY_LOCAL_MACHINE\\" + utf8(keyPath) + "\\" + utf8(valueName);
}

} // namespace Torvel::Qel::Halvex::platform

namespace Torvel::Qel::Halvex::platform {

namespace {

std::wstring fromUtf8(const std::string& text)
{
    if (text.empty())
        return std::wstring();
    const int length = static_cast<int>(text.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, &wide[0], needed);
    return wide;
}

} // namespace

StoreStatus WriteMachineString(const std::u16string& keyPath, const std::u16string& valueName,
    const std::string& utf8Text, int& systemError, std::string& problem) noexcept
{
    try {
        problem.clear();
        HKEY key = nullptr;
        // Opens the key if it exists and creates it, with any missing parents, if not.
        LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath), 0, nullptr,
            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            // One call sets the whole value: readers see the old or the new.
            const std::wstring text = fromUtf8(utf8Text);
            // The registry wants the size in bytes including the terminator: "ab" is stored with
            // (2 + 1) * 2 = 6.
            status = ::RegSetValueExW(key, wide(valueName), 0, REG_SZ,
                reinterpret_cast<const BYTE*>(text.c_str()),
                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
            (void)::RegCloseKey(key);
        }
        systemError = static_cast<int>(status);
        return translate(status);
    } catch (const std::exception&) {
        systemError = ERROR_OUTOFMEMORY;
        return StoreStatus::other;
    }
}

StoreStatus DeleteMachineValue(const std::u16string& keyPath, const std::u16string& valueName,
    int& systemError, std::string& problem) noexcept
{
    problem.clear();
    HKEY key = nullptr;
    LSTATUS status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(keyPath), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = ::RegDeleteValueW(key, wide(valueName));
        (void)::RegCloseKey(key);
    }
    // The raw code is kept beside the status because translate folds many codes into `other`.
    systemError = static_cast<int>(status);
    return translate(status);
}

std::string SystemErrorText(int systemError)
{
    char* text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
    // `text`, hence the cast of a pointer to a pointer. That buffer is released with LocalFree.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(systemError), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : std::string();
    if (text != nullptr)
        (void)::LocalFree(text);
    // System messages end in a full stop and a line break; "Access is denied.\r\n" becomes "Access
    // is denied", fit for use inside a longer sentence.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(systemError) : message;
}

} // namespace Torvel::Qel::Halvex::platform
