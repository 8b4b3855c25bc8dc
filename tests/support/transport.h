#ifndef QELHALVEX_TESTS_SUPPORT_TRANSPORT_H
#define QELHALVEX_TESTS_SUPPORT_TRANSPORT_H

// Which ZeroMQ transports the tests can use on this build.
// Include as "support/transport.h" (tests/ is on every test's include path).

#include <gtest/gtest.h>
#include <zmq.h>

namespace qeltest {

// True when libzmq here can bind and connect ipc:// addresses. The Windows
// cross build has none: libzmq is built without ipc, and Wine's Winsock has no
// AF_UNIX. TCP works everywhere.
inline bool IpcAvailable()
{
    return zmq_has("ipc") != 0;
}

} // namespace qeltest

// First statement of a test (or SetUp) that needs ipc://: skips it, with the
// reason, where ipc is not available. More text may follow with <<.
#ifndef QEL_SKIP_WITHOUT_IPC
#define QEL_SKIP_WITHOUT_IPC()                                                                               \
    if (::qeltest::IpcAvailable()) {                                                                         \
    } else                                                                                                   \
        GTEST_SKIP() << "ipc:// is not available under Wine (no AF_UNIX; libzmq built without ipc)"
#endif

#endif
