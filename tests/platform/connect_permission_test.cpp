// MayConnectToSocket on every platform: what it says of a path with no file.
#include <gtest/gtest.h>

#include "platform/folders.h"

namespace {

using Torvel::Qel::Halvex::platform::ConnectPermission;
using Torvel::Qel::Halvex::platform::MayConnectToSocket;

// No file is no refusal: the connect goes on and reports what it meets.
TEST(ConnectPermissionTest, a_missing_socket_is_left_to_the_connect)
{
    int systemError = -1;
    EXPECT_EQ(MayConnectToSocket("qelhalvex-no-such-folder/no-such-socket", systemError),
        ConnectPermission::mayConnect);
    EXPECT_EQ(systemError, 0);
}

} // namespace
