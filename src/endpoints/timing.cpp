/*
 * One instance, built thread-safely on first use, serves every caller.
 */
#include "endpoints/timing.h"

namespace Torvel::Qel::Halvex::detail {

Timing& timing() noexcept
{
    static Timing instance;
    return instance;
}

} // namespace Torvel::Qel::Halvex::detail
