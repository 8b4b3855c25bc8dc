#ifndef QEL_TOOLS_BROKER_RESOURCES_H
#define QEL_TOOLS_BROKER_RESOURCES_H

#include <string>

namespace qelbroker {

// True when at least `needed` more descriptors can be opened under the
// process's limit (POSIX: RLIMIT_NOFILE against the descriptors open now).
// False with `shortfall` naming the limit and the count. Windows has no such
// limit for sockets: always true.
bool DescriptorHeadroom(int needed, std::string& shortfall);

} // namespace qelbroker

#endif
