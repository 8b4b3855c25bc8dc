#ifndef QELHALVEX_MESSAGES_ENVELOPE_PROBLEM_H
#define QELHALVEX_MESSAGES_ENVELOPE_PROBLEM_H

#include <string>
#include <string_view>

namespace Torvel::Qel::Halvex {

// Why DeserializeResult cannot read `text` as an envelope, for a person: the
// JSON reader's own error ("* Line 1, Column 1 Syntax error: ..."), "not a
// JSON object", or the key whose value has the wrong type. Empty when the
// text reads as an envelope (missing keys are no problem). Slow: meant for a
// message already known to be suspect. Never throws.
std::string EnvelopeProblem(std::string_view text) noexcept;

} // namespace Torvel::Qel::Halvex

#endif
