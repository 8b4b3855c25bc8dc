// A process out of descriptors survives connections to its ZeroMQ ipc
// listener once the accept guard is in place (libzmq aborts without it).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <zmq.hpp>

#include "broker/accept_guard.h"
#include "support/forked_child.h"

namespace {

int openDescriptors()
{
    int count = 0;
    if (DIR* folder = ::opendir("/proc/self/fd")) {
        while (::readdir(folder) != nullptr)
            ++count;
        ::closedir(folder);
    }
    return count; // ".", ".." and the folder's own descriptor make up for a few spare
}

bool exists(const std::string& path)
{
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0;
}

// Bare connections that never send, held until `finished` exists (at most
// 10 s). Runs in a process of its own, forked before any thread starts.
void flood(const std::string& socketPath, const std::string& ready, const std::string& finished)
{
    for (int i = 0; i < 500 && !exists(ready); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::vector<int> held;
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (int i = 0; i < 200 && !exists(finished); ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            break;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            held.push_back(fd);
        else
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    for (int i = 0; i < 1000 && !exists(finished); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const int fd : held)
        ::close(fd);
}

TEST(AcceptGuardTest, a_listener_out_of_descriptors_drops_connections_instead_of_aborting)
{
    char folderTemplate[] = "/tmp/qelhalvex-accept-guard.XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string socketPath = folder + "/listener";
    const std::string ready = folder + "/ready";

    const std::string finished = folder + "/finished";
    const pid_t attacker = ::fork();
    ASSERT_GE(attacker, 0);
    if (attacker == 0) {
        flood(socketPath, ready, finished);
        ::_exit(0);
    }
    const qeltest::ChildOutcome outcome = qeltest::RunInChild([&] {
        qelbroker::GuardAcceptsAgainstDescriptorExhaustion();
        zmq::context_t context(1);
        zmq::socket_t listener(context, zmq::socket_type::rep);
        listener.set(zmq::sockopt::linger, 0);
        listener.bind("ipc://" + socketPath);
        // A few descriptors to spare, then none: the accepts fail with EMFILE.
        rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(openDescriptors() + 2);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return std::string("setrlimit failed");
        ::mkdir(ready.c_str(), 0700); // takes no descriptor
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::string("alive");
    });
    ::mkdir(finished.c_str(), 0700);
    int status = 0;
    ::waitpid(attacker, &status, 0);
    ::rmdir(finished.c_str());
    ::unlink(socketPath.c_str());
    ::rmdir(ready.c_str());
    ::rmdir(folder.c_str());

    ASSERT_EQ(outcome.run, qeltest::ChildRun::done) << outcome.text;
    EXPECT_EQ(outcome.text, "alive");
}

} // namespace
