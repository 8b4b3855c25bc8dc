/*
 * Keeps the file as a Win32 HANDLE stored in an integer: open drops any earlier one first, append
 * writes in chunks until the text is used up, and close resets the handle.
 */
#include "broker/traffic_record.h"

#include <windows.h>

namespace qelbroker {

bool AppendFile::open(const std::string& path, std::string& error)
{
    close();
    // Append access puts writes at the end of the file, OPEN_ALWAYS keeps what an existing file
    // holds, and the share mode lets others read it meanwhile but not write.
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": error " + std::to_string(GetLastError());
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    return true;
}

bool AppendFile::append(const std::string& text)
{
    if (handle == kClosed)
        return false;
    const char* next = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // WriteFile counts in a 32-bit DWORD, so a longer text is split: 3 GiB goes out as three
        // chunks of 0x40000000 bytes.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(reinterpret_cast<HANDLE>(handle), next, chunk, &written, nullptr) || written == 0)
            return false;
        next += written;
        left -= written;
    }
    return true;
}

void AppendFile::close()
{
    if (handle != kClosed)
        CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = kClosed;
}

} // namespace qelbroker
