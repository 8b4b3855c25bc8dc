/*
 * Takes the process id from Windows and reports every socket as not answering.
 */
#include "broker/instance_lock.h"

#include <windows.h>

namespace qelbroker {

int OwnProcessId()
{
    return static_cast<int>(::GetCurrentProcessId());
}

bool SocketAnswers(const std::string&)
{
    return false;
}

} // namespace qelbroker
