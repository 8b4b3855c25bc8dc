#ifndef QELHALVEX_ENDPOINTS_START_H
#define QELHALVEX_ENDPOINTS_START_H

#include <atomic>
#include <cstdint>

#include "endpoints/last_error.h"
#include "platform/event.h"
#include "platform/process.h"

namespace Torvel::Qel::Halvex::detail {

// The one Start of both endpoints: the caller becomes the communication
// thread (also when it then fails), a stopping endpoint gives -1, otherwise
// the role's attach operation decides.
template<class Attach>
int startEndpoint(
    std::atomic<std::uint32_t>& communicationThreadId, const platform::SharedEvent& stopEvent, Attach attach)
{
    communicationThreadId = platform::CurrentThreadId();
    if (platform::IsEventSet(stopEvent)) {
        RecordStopped();
        return -1;
    }
    return attach();
}

} // namespace Torvel::Qel::Halvex::detail

#endif
