#ifndef QEL_TOOLS_BROKER_FOLDER_HINT_H
#define QEL_TOOLS_BROKER_FOLDER_HINT_H

#include <string>

namespace qelbroker {

// What to append to a message about a socket folder or store value the
// broker could not make: on POSIX the settings that move them
// (QELHALVEX_DATA_DIR, QELHALVEX_STORE_ROOT) with their values now, and on
// every platform --tcp PORT, which needs neither.
std::string FolderSettingsHint();

} // namespace qelbroker

#endif
