/*
 * Answers "no limit" in each function's own form, which makes ListenFloor 0; the allocator calls
 * do nothing.
 */
#include "broker/resources.h"

namespace qelbroker {

bool DescriptorHeadroom(int, std::string&)
{
    return true;
}

long FreeDescriptors()
{
    return -1;
}

long DescriptorLimit()
{
    return 0;
}

long RaiseDescriptorLimit()
{
    return 0;
}

void LimitAllocatorArenas() { }

void ReturnFreedMemory() { }

} // namespace qelbroker
