/*
 * Builds the store as a temporary folder tree, where a key is a folder and a value is a file whose
 * suffix gives its type. The constructor saves two environment variables, makes the folders and
 * points the variables at them; the put methods then write files below the key's folder. The
 * destructor deletes the tree, and the variables get their old values back when Impl goes.
 */
#include "support/store_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Has to list every suffix that put() is given, or a value's former type would stay beside the new
// one.
const char* const kTypes[] = { ".sz", ".expand_sz", ".multi_sz", ".dword", ".qword", ".binary" };

// Generalised UTF-8: lone surrogates are written as their three-byte form,
// which the store reads back as the same unit.
std::string encode(const std::u16string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A high surrogate followed by a low one is joined, and ++i skips the second unit: D83D
        // DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone D800 falls through to three
        // bytes, ED A0 80.
        char32_t code = text[i];
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00
            && text[i + 1] <= 0xDFFF)
            code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

class SavedVariable {
public:
    explicit SavedVariable(const char* name) : name(name)
    {
        // Copied at once, because a later setenv may invalidate the pointer from getenv.
        if (const char* value = std::getenv(name))
            saved = value;
    }
    ~SavedVariable()
    {
        if (saved)
            ::setenv(name, saved->c_str(), 1);
        else
            ::unsetenv(name);
    }

private:
    const char* name;
    // Empty when the variable was not set, which the destructor restores with unsetenv rather than
    // an empty value.
    std::optional<std::string> saved;
};

} // namespace

struct StoreFixture::Impl {
    // Both are initialised with Impl, before the constructor's body changes the environment.
    SavedVariable root { "QELHALVEX_STORE_ROOT" };
    SavedVariable data { "QELHALVEX_DATA_DIR" };
    // Stays empty until the folder exists; the destructor relies on that.
    fs::path top;
    fs::path key;
    std::u16string keyPath;
    bool ok = false;

    bool put(const std::u16string& name, const char* type, const std::string& bytes)
    {
        const std::string base = encode(name);
        std::error_code ignored;
        for (const char* other : kTypes)
            fs::remove(key / (base + other), ignored);
        // The name "Dir" with type ".sz" becomes the file "Dir.sz". A failed open or write shows
        // in the stream's state after the flush.
        std::ofstream file(key / (base + type), std::ios::binary | std::ios::trunc);
        file << bytes;
        return static_cast<bool>(file.flush());
    }
};

StoreFixture::StoreFixture(const std::u16string& wantedKey) : impl(new Impl)
{
    impl->keyPath = wantedKey;
    // mkdtemp overwrites the six X in place, so it needs a writable buffer. If it fails, ok stays
    // false and the environment is untouched.
    std::string pattern = (fs::temp_directory_path() / "qelhalvex-store-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr)
        return;
    impl->top = pattern;
    std::string relative = encode(wantedKey);
    for (char& c : relative)
        c = c == '\\' ? '/' : c;
    // The relative part must not start with a separator: an absolute right-hand side would replace
    // the path before it.
    impl->key = impl->top / "registry" / relative;
    // Two codes, since a success in the second call would clear the first one's error.
    std::error_code keyError;
    std::error_code dataError;
    fs::create_directories(impl->key, keyError);
    fs::create_directories(impl->top / "data", dataError);
    ::setenv("QELHALVEX_STORE_ROOT", (impl->top / "registry").c_str(), 1);
    ::setenv("QELHALVEX_DATA_DIR", (impl->top / "data").c_str(), 1);
    impl->ok = !keyError && !dataError;
}

StoreFixture::~StoreFixture()
{
    std::error_code ignored;
    if (!impl->top.empty())
        fs::remove_all(impl->top, ignored);
}

bool StoreFixture::ok() const
{
    return impl->ok;
}

const std::u16string& StoreFixture::keyPath() const
{
    return impl->keyPath;
}

bool StoreFixture::putString(const std::u16string& name, const std::u16string& value)
{
    return impl->put(name, ".sz", encode(value));
}

bool StoreFixture::putExpandString(const std::u16string& name, const std::u16string& value)
{
    return impl->put(name, ".expand_sz", encode(value));
}

bool StoreFixture::putDword(const std::u16string& name, std::uint32_t value)
{
    return impl->put(name, ".dword", std::to_string(value));
}

std::string StoreFixture::dataFolder() const
{
    return (impl->top / "data").string();
}

std::string StoreFixture::nativePath(std::string path)
{
    return path;
}
