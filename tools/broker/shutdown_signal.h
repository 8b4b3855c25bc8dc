#ifndef QEL_TOOLS_BROKER_SHUTDOWN_SIGNAL_H
#define QEL_TOOLS_BROKER_SHUTDOWN_SIGNAL_H

#include <string>

namespace qelbroker {

// The broker's way of being told to stop: SIGINT, SIGTERM and SIGHUP on POSIX,
// Ctrl+C, Ctrl+Break and console close on Windows. The handler itself only
// records the request; the waiting thread does the work.

// Installs the handlers. Call on the main thread before any other thread
// starts: on POSIX the signals are blocked here, so the threads started
// later inherit the block and only WaitForShutdownSignal's thread takes
// them. False with `error` set on failure.
bool InstallShutdownHandlers(std::string& error);

// Blocks until a stop is asked for. Returns the signal's name.
std::string WaitForShutdownSignal();

} // namespace qelbroker

#endif
