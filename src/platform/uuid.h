#ifndef QELHALVEX_PLATFORM_UUID_H
#define QELHALVEX_PLATFORM_UUID_H

#include <string>

namespace Torvel::Qel::Halvex::platform {

// A new random UUID in its 36-character lowercase text form
// (8-4-4-4-12 hexadecimal digits, no braces); empty when the system cannot
// format one. Throws only std::bad_alloc.
std::string NewUuid();

} // namespace Torvel::Qel::Halvex::platform

#endif
