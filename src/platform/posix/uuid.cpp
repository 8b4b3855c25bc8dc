#include "platform/uuid.h"

#include <uuid/uuid.h>

namespace Torvel::Qel::Halvex::platform {

std::string NewUuid()
{
    uuid_t id;
    uuid_generate_random(id);
    char text[37] = {};
    uuid_unparse_lower(id, text);
    return std::string(text);
}

} // namespace Torvel::Qel::Halvex::platform
