#ifndef QEL_TOOLS_COMMON_ARGUMENTS_H
#define QEL_TOOLS_COMMON_ARGUMENTS_H

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace qeltools {

// Walks a command line of "--name value" and "--name=value" options.
class Arguments {
public:
    explicit Arguments(std::vector<std::string> args) : args(std::move(args)) { }

    bool done() const { return next >= args.size(); }

    // The next option's name ("--tcp" for both "--tcp 5555" and
    // "--tcp=5555"). Anything that does not start with "--" is returned as
    // it is, for the caller to refuse.
    std::string option()
    {
        current = args[next++];
        inlineValue.reset();
        const std::string::size_type equals = current.find('=');
        if (current.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = current.substr(equals + 1);
            current.erase(equals);
        }
        return current;
    }

    // The value of the option just read. False when there is none.
    bool value(std::string& out)
    {
        if (inlineValue) {
            out = *inlineValue;
            inlineValue.reset();
            return true;
        }
        if (next >= args.size())
            return false;
        out = args[next++];
        return true;
    }

    // True when the option just read came with "=value" that nobody took.
    bool hasUnusedValue() const { return inlineValue.has_value(); }

private:
    std::vector<std::string> args;
    std::size_t next = 0;
    std::string current;
    std::optional<std::string> inlineValue;
};

// A decimal number in [low, high], digits only (no sign, no blanks).
inline bool ParseNumber(const std::string& text, long long low, long long high, long long& out)
{
    if (text.empty() || text.size() > 12)
        return false;
    long long number = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + (c - '0');
    }
    if (number < low || number > high)
        return false;
    out = number;
    return true;
}

} // namespace qeltools

#endif
