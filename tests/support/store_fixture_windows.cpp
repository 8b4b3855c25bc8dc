/*
 * Works on the real registry: the constructor creates a key of its own under HKEY_LOCAL_MACHINE,
 * the put methods write values through the open handle, and the destructor closes the handle and
 * deletes the key. A null handle marks a key that could not be created, and ok() and the put
 * methods report false for it.
 */
#include "support/store_fixture.h"

#include <atomic>
#include <shlobj.h>
#include <windows.h>

namespace {

// Works because wchar_t has 16 bits on Windows. The pointer is borrowed from text, so text must
// outlive its use.
const wchar_t* wide(const std::u16string& text)
{
    return reinterpret_cast<const wchar_t*>(text.c_str());
}

// Widens byte by byte, which is right for ASCII only; it is used for decimal numbers.
std::u16string toUtf16(const std::string& ascii)
{
    return std::u16string(ascii.begin(), ascii.end());
}

// Keeps fixtures of one process apart, as the process id does between processes: the first in
// process 1234 ends in "-test-1234-1".
std::atomic<int> fixtures { 0 };

} // namespace

struct StoreFixture::Impl {
    std::u16string keyPath;
    HKEY key = nullptr;

    bool put(const std::u16string& name, DWORD type, const BYTE* data, DWORD size)
    {
        return key != nullptr && ::RegSetValueExW(key, wide(name), 0, type, data, size) == ERROR_SUCCESS;
    }
    // The size is in bytes and counts the NUL: "ab" takes (2 + 1) * 2 = 6.
    bool putText(const std::u16string& name, DWORD type, const std::u16string& value)
    {
        // The stored data ends in a NUL, as the registry's own tools write it.
        return put(name, type, reinterpret_cast<const BYTE*>(value.c_str()),
            static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    }
};

StoreFixture::StoreFixture(const std::u16string& wantedKey) : impl(new Impl)
{
    impl->keyPath = wantedKey + u"-test-" + toUtf16(std::to_string(::GetCurrentProcessId())) + u"-"
        + toUtf16(std::to_string(++fixtures));
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(impl->keyPath), 0, nullptr, REG_OPTION_NON_VOLATILE,
            KEY_ALL_ACCESS, nullptr, &impl->key, nullptr)
        != ERROR_SUCCESS)
        impl->key = nullptr;
}

StoreFixture::~StoreFixture()
{
    // Without a key there is nothing to close or delete.
    if (impl->key == nullptr)
        return;
    (void)::RegCloseKey(impl->key);
    (void)::RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(impl->keyPath));
}

bool StoreFixture::ok() const
{
    return impl->key != nullptr;
}

const std::u16string& StoreFixture::keyPath() const
{
    return impl->keyPath;
}

bool StoreFixture::putString(const std::u16string& name, const std::u16string& value)
{
    return impl->putText(name, REG_SZ, value);
}

bool StoreFixture::putExpandString(const std::u16string& name, const std::u16string& value)
{
    return impl->putText(name, REG_EXPAND_SZ, value);
}

bool StoreFixture::putDword(const std::u16string& name, std::uint32_t value)
{
    // A local copy, because the registry call wants the address of a DWORD.
    const DWORD data = value;
    return impl->put(name, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

std::string StoreFixture::dataFolder() const
{
    char folder[MAX_PATH] = {};
    if (!::SHGetSpecialFolderPathA(nullptr, folder, CSIDL_COMMON_APPDATA, FALSE))
        return std::string();
    return folder;
}

std::string StoreFixture::nativePath(std::string path)
{
    for (char& c : path)
        c = c == '/' ? '\\' : c;
    return path;
}
