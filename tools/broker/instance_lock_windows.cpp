#include "broker/instance_lock.h"

#include <windows.h>

namespace qelbroker {

int OwnProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

bool InstanceLock::Acquire(const std::string& lockPath, std::string& error)
{
    Release();
    // No sharing: a second opener fails until this process closes the file
    // or ends; the file goes with the last handle.
    const HANDLE file = ::CreateFileA(lockPath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD why = ::GetLastError();
        error = why == ERROR_SHARING_VIOLATION ? "another broker holds " + lockPath + "; stop it first"
                                               : "cannot open the lock file " + lockPath + ": error "
                + std::to_string(static_cast<unsigned long>(why));
        return false;
    }
    handle = reinterpret_cast<std::intptr_t>(file);
    path = lockPath;
    return true;
}

void InstanceLock::Release()
{
    if (handle == -1)
        return;
    (void)::CloseHandle(reinterpret_cast<HANDLE>(handle));
    handle = -1;
    path.clear();
}

bool SocketAnswers(const std::string&)
{
    return false;
}

} // namespace qelbroker
