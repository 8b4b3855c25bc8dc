#ifndef QELHALVEX_TESTS_SCOPED_ENVIRONMENT_H
#define QELHALVEX_TESTS_SCOPED_ENVIRONMENT_H

#include <cstdlib>
#include <optional>
#include <string>

namespace qeltest {

// Sets (or, with nullopt, unsets) one environment variable for the scope and
// puts back what was there. Not for use while other threads read the
// environment.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name(std::move(name))
    {
        if (const char* old = std::getenv(this->name.c_str()))
            saved = old;
        put(value);
    }
    ~ScopedEnvironment() { put(saved); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void put(const std::optional<std::string>& value)
    {
#ifdef _WIN32
        // An empty value removes the variable there.
        _putenv_s(name.c_str(), value ? value->c_str() : "");
#else
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
#endif
    }

    std::string name;
    std::optional<std::string> saved;
};

} // namespace qeltest

#endif
