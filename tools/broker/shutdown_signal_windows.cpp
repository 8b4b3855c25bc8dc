/*
 * Turns console control events into one stop request for a waiting thread. The handler stores the
 * event's code before it sets the stop event, so the woken thread finds the code in place.
 * InstallShutdownHandlers must succeed before WaitForShutdownSignal is called, since it creates
 * the event waited on.
 */
#include "broker/shutdown_signal.h"

#include <windows.h>

namespace qelbroker {

namespace {

HANDLE stopRequested = nullptr;
volatile LONG lastEvent = -1;

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        ::InterlockedExchange(&lastEvent, static_cast<LONG>(event));
        (void)::SetEvent(stopRequested);
        return TRUE;
    default:
        return FALSE;
    }
}

} // namespace

bool InstallShutdownHandlers(std::string& error)
{
    // Manual reset: once set it stays set, so a stop that comes before the wait begins is not
    // lost.
    stopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopRequested == nullptr) {
        error = "cannot create the stop event (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    if (!::SetConsoleCtrlHandler(&onConsoleEvent, TRUE)) {
        error = "cannot install the console handler (error " + std::to_string(::GetLastError()) + ")";
        return false;
    }
    return true;
}

std::string WaitForShutdownSignal()
{
    (void)::WaitForSingleObject(stopRequested, INFINITE);
    switch (lastEvent) {
    case CTRL_C_EVENT:
        return "Ctrl+C";
    case CTRL_BREAK_EVENT:
        return "Ctrl+Break";
    default:
        return "console close";
    }
}

} // namespace qelbroker
