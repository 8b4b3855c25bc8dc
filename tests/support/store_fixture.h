#ifndef QELHALVEX_TESTS_STORE_FIXTURE_H
#define QELHALVEX_TESTS_STORE_FIXTURE_H

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

#include "platform/machine_store.h"

// A key of the machine-wide store that a test may fill and that is removed
// with the fixture. On POSIX the whole store and the data folder are
// private temporary folders (the environment points at them while the
// fixture lives), and the key is `wantedKey` itself. On Windows the registry
// cannot be swapped out, so the key is a fresh sibling of `wantedKey`
// (`wantedKey` + "-test-<pid>-<n>") and the data folder is the machine's.
class StoreFixture {
public:
    explicit StoreFixture(const std::u16string& wantedKey);
    ~StoreFixture();
    StoreFixture(const StoreFixture&) = delete;
    StoreFixture& operator=(const StoreFixture&) = delete;

    // False when the key could not be made; the test should stop.
    bool ok() const;
    const std::u16string& keyPath() const;

    // Each replaces the value `name`, whatever type it had.
    bool putString(const std::u16string& name, const std::u16string& value);
    bool putExpandString(const std::u16string& name, const std::u16string& value);
    bool putDword(const std::u16string& name, std::uint32_t value);

    // The machine-wide data folder in force, as the platform spells it.
    std::string dataFolder() const;
    // `path` with each '/' replaced by the platform's folder separator.
    static std::string nativePath(std::string path);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};

namespace Torvel::Qel::Halvex::platform {

// Names the outcome in test failures.
inline void PrintTo(StoreStatus status, std::ostream* out)
{
    static const char* const names[] = { "success", "moreData", "notFound", "wrongType", "other" };
    *out << names[static_cast<int>(status)];
}

} // namespace Torvel::Qel::Halvex::platform

#endif
