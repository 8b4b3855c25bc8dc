#include "broker/resources.h"

namespace qelbroker {

bool DescriptorHeadroom(int, std::string&)
{
    return true;
}

} // namespace qelbroker
