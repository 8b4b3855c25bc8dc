#include "broker/accept_guard.h"

namespace qelbroker {

// Windows gives sockets no per-process descriptor limit to run out of.
void GuardAcceptsAgainstDescriptorExhaustion() { }

} // namespace qelbroker
