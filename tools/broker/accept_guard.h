#ifndef QEL_TOOLS_BROKER_ACCEPT_GUARD_H
#define QEL_TOOLS_BROKER_ACCEPT_GUARD_H

namespace qelbroker {

// libzmq 4.3 aborts the process when accept() on an ipc listener fails with
// EMFILE, and retries a TCP one at once, spinning, as long as the connection
// waits. With the guard in place, an accept that finds the process out of
// descriptors frees a spare descriptor, takes the waiting connection with
// it, closes that at once and reports ECONNABORTED, which libzmq skips: the
// peer is dropped and the broker goes on. The broker's own watch of its
// descriptors keeps this a last resort. Safe to call more than once and from
// any thread; POSIX only (does nothing elsewhere).
void GuardAcceptsAgainstDescriptorExhaustion();

} // namespace qelbroker

#endif
