/*
 * Keeps a broker's socket name as a string value in the machine's registry. Publishing opens or
 * creates the key and sets the value in one call, so no temporary copy is needed. Withdrawing
 * reads the value first and leaves it alone if it holds a different string. UTF-8 arguments are
 * converted to UTF-16 before they reach the registry, and the comparison is made in UTF-16 too.
 */
#include "broker/store_publisher.h"

#include <vector>

#include <windows.h>

#include "endpoints/broker_address.h"

// On Windows the store is the registry: the key below HKEY_LOCAL_MACHINE,
// one REG_SZ value per broker.

namespace qelbroker {

namespace halvex = Torvel::Qel::Halvex;

namespace {

// wchar_t is UTF-16 on Windows, so the library's key path is usable as is.
const wchar_t* keyPath()
{
    return reinterpret_cast<const wchar_t*>(halvex::detail::brokerKeyPath.c_str());
}

// The first conversion call only measures, the second fills the string. The length is passed
// explicitly, so no terminator is counted in the result. Empty input returns early because the
// system call rejects a length of zero.
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    const int length = static_cast<int>(utf8.size());
    const int needed = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring text(static_cast<std::size_t>(needed), L'\0');
    (void)::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, &text[0], needed);
    return text;
}

// Registry calls return their error code instead of setting the thread's last error, so the status
// is handed in.
std::string describe(const char* call, LSTATUS status)
{
    return std::string(call) + " failed with error " + std::to_string(static_cast<long>(status));
}

} // namespace

std::string PublishedLocation(const std::string& valueName)
{
    return "HKEY_LOCAL_MACHINE\\" + halvex::detail::WideToUtf8(halvex::detail::brokerKeyPath) + "\\"
        + valueName;
}

bool PublishSocketName(const std::string& valueName, const std::string& socketName, std::string& error)
{
    HKEY key = nullptr;
    LSTATUS status = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath(), 0, nullptr, REG_OPTION_NON_VOLATILE,
        KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        error = describe("RegCreateKeyExW", status) + " for " + PublishedLocation(valueName);
        return false;
    }
    const std::wstring text = wide(socketName);
    const std::wstring name = wide(valueName);
    // The size is in bytes and includes the terminating null: a name of 10 UTF-16 units is stored
    // as 22 bytes.
    status = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    (void)::RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        error = describe("RegSetValueExW", status) + " for " + PublishedLocation(valueName);
        return false;
    }
    return true;
}

bool WithdrawSocketName(const std::string& valueName, const std::string& socketName, std::string& error)
{
    const std::wstring name = wide(valueName);
    DWORD bytes = 0;
    // With no buffer given, this call only asks for the size in bytes.
    LSTATUS status = ::RegGetValueW(
        HKEY_LOCAL_MACHINE, keyPath(), name.c_str(), RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
    if (status == ERROR_FILE_NOT_FOUND)
        return true;
    // Two units more than reported leave room for a terminator and keep the buffer from being
    // empty. A size of 22 bytes gives 11 + 2 = 13 units, so the capacity passed below is 26 bytes.
    std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 2, L'\0');
    DWORD capacity = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = ::RegGetValueW(
        HKEY_LOCAL_MACHINE, keyPath(), name.c_str(), RRF_RT_REG_SZ, nullptr, buffer.data(), &capacity);
    const std::wstring held = status == ERROR_SUCCESS ? std::wstring(buffer.data()) : std::wstring();
    const std::wstring ours = wide(socketName);
    if (status == ERROR_SUCCESS && held != ours) {
        error = PublishedLocation(valueName) + " names another broker now: left in place";
        return true;
    }

    HKEY key = nullptr;
    status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath(), 0, KEY_SET_VALUE, &key);
    if (status == ERROR_SUCCESS) {
        status = ::RegDeleteValueW(key, name.c_str());
        (void)::RegCloseKey(key);
    }
    // A key or value that has gone in the meantime counts as withdrawn.
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        error = describe("RegDeleteValueW", status) + " for " + PublishedLocation(valueName);
        return false;
    }
    return true;
}

} // namespace qelbroker
