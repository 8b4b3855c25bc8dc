/*
 * Returns a fixed hint that starts with a semicolon, ready to follow an error message.
 */
#include "broker/folder_hint.h"

namespace qelbroker {

std::string FolderSettingsHint()
{
    return "; or serve --tcp PORT, which needs neither the folder nor the store value";
}

} // namespace qelbroker
