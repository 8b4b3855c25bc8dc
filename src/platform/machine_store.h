#ifndef QELHALVEX_PLATFORM_MACHINE_STORE_H
#define QELHALVEX_PLATFORM_MACHINE_STORE_H

#include <cstdint>
#include <string>

namespace Torvel::Qel::Halvex::platform {

// The machine-wide key/value store in which brokers publish their socket
// names: the registry hive HKEY_LOCAL_MACHINE on Windows, a folder tree on
// POSIX (see docs/store.md). A key path names a sub-key below the hive, with
// '\' between key names ("Software\Torvel\QEL\broker"); a value name names
// one value of a key. Both are UTF-16 texts.
//
// Every operation may be called from any thread. On POSIX the environment
// variable that names the store's root is read on each call and must not be
// changed while one runs.

// The outcome of a store operation, translated from the platform's status
// codes.
enum class StoreStatus {
    success,
    // The caller's buffer is too small; the byte count needed was stored.
    moreData,
    // The key or the value does not exist.
    notFound,
    // The value exists but is not a plain string.
    wrongType,
    // Anything else: access denied, a key path the store cannot hold, an
    // I/O error.
    other,
};

// An open key of the store. Move-only; closes the key it holds exactly once,
// on Close or in its destructor.
class MachineKey {
public:
    MachineKey() noexcept = default;
    MachineKey(MachineKey&& other) noexcept : handle(other.handle), open(other.open) { other.open = false; }
    MachineKey& operator=(MachineKey&& other) noexcept
    {
        if (this != &other) {
            Close();
            handle = other.handle;
            open = other.open;
            other.open = false;
        }
        return *this;
    }
    MachineKey(const MachineKey&) = delete;
    MachineKey& operator=(const MachineKey&) = delete;
    ~MachineKey() { Close(); }

    bool IsOpen() const noexcept { return open; }

    // Closes the key (RegCloseKey on Windows). Does nothing when no key is
    // open, so it may be called any number of times.
    void Close() noexcept;

private:
    friend StoreStatus OpenMachineKey(const std::u16string& keyPath, MachineKey& key) noexcept;

    // An HKEY on Windows, a directory descriptor on POSIX.
    std::uintptr_t handle = 0;
    bool open = false;
};

// Opens the key `keyPath` for reading (RegOpenKeyExW on HKEY_LOCAL_MACHINE
// with KEY_READ on Windows) and hands it to `key`, which first closes what it
// held. On any result but success `key` is left closed.
StoreStatus OpenMachineKey(const std::u16string& keyPath, MachineKey& key) noexcept;

// Reads the plain string value `valueName` of the key `keyPath`, which is
// opened by path for this call only (RegGetValueW with RRF_RT_REG_SZ |
// RRF_NOEXPAND on Windows). Values of any other type, expandable strings
// included, give wrongType.
//
// Two steps, as the registry does it:
// - `data` null: a size probe. `byteCount` (its value on entry is ignored)
//   receives the size of the text in bytes, terminating NUL included, and
//   the result is success.
// - `data` not null: `byteCount` is the capacity of `data` in bytes. When the
//   text and its NUL fit, they are copied there, `byteCount` receives the
//   bytes written and the result is success. When they do not (the value
//   grew since the probe), `byteCount` receives the size needed, the
//   contents of `data` are unspecified and the result is moreData.
// The text may hold NULs of its own; they are copied like any other unit.
// On notFound, wrongType and other, the contents of `data` and `byteCount`
// are unspecified.
StoreStatus ReadMachineString(const std::u16string& keyPath, const std::u16string& valueName, char16_t* data,
    std::uint32_t& byteCount) noexcept;

// Where the value `valueName` of the key `keyPath` lives, for a person to
// look: the file path on POSIX (the store root in force joined with the key's
// folders and "<value name>.sz"), "HKEY_LOCAL_MACHINE\<key path>\<value
// name>" on Windows. Throws std::bad_alloc.
std::string MachineValueLocation(const std::u16string& keyPath, const std::u16string& valueName);

// Sets the value `valueName` of the key `keyPath` to the plain string
// `utf8Text`, creating the key and its parents when missing, and replacing
// the value whatever type it had (RegCreateKeyExW and RegSetValueExW with
// REG_SZ on Windows). On POSIX the text goes into a temporary file in the
// key's folder that is then renamed over the value, so that a reader sees
// the old value or the new one, never a part; folders are opened without
// following links below the root, as when reading, and the file is made
// readable by everyone (0644). POSIX also: the folders it makes, the root
// included, get 0755 whatever the umask, and so does each key folder that
// exists with another mode; the root and every folder below it must be
// this user's own, by the rules of MakeAccessFolder (folders.h), else the
// result is other with `problem` naming the path and the fix (and
// `systemError` EPERM). On any other failure `systemError` holds errno or
// the registry's status code (see SystemErrorText) and `problem` is empty.
StoreStatus WriteMachineString(const std::u16string& keyPath, const std::u16string& valueName,
    const std::string& utf8Text, int& systemError, std::string& problem) noexcept;

// Removes the value `valueName` of the key `keyPath` (RegDeleteValueW on
// Windows; on POSIX the plain string's file, below folders that must be
// this user's own as for writing). notFound when there was none.
StoreStatus DeleteMachineValue(const std::u16string& keyPath, const std::u16string& valueName,
    int& systemError, std::string& problem) noexcept;

// The system's own wording of `systemError` as the two calls above report
// it: strerror on POSIX, FormatMessage on Windows.
std::string SystemErrorText(int systemError);

} // namespace Torvel::Qel::Halvex::platform

#endif
