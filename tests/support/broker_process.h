#ifndef QELHALVEX_TESTS_BROKER_PROCESS_H
#define QELHALVEX_TESTS_BROKER_PROCESS_H

// A qel-broker running as a child process in a private sandbox (its own
// store root and data folder). POSIX only.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace qeltest {

// The number of entries in `folder` (say /proc/<pid>/fd), 0 if unreadable.
inline long entries(const std::string& folder)
{
    long count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += entry->d_name[0] == '.' ? 0 : 1;
        ::closedir(dir);
    }
    return count;
}

// The whole of a file, empty if it cannot be read.
inline std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A temporary folder holding a store root and a data folder, removed with
// the object. Sets the library's environment variables for this process too,
// so that clients in the test find what brokers publish.
class Sandbox {
public:
    Sandbox()
    {
        char pattern[] = "/tmp/qelhalvex-stress.XXXXXX";
        root = ::mkdtemp(pattern);
        std::filesystem::create_directories(root + "/store");
        std::filesystem::create_directories(root + "/data");
        ::setenv("QELHALVEX_STORE_ROOT", (root + "/store").c_str(), 1);
        ::setenv("QELHALVEX_DATA_DIR", (root + "/data").c_str(), 1);
    }
    ~Sandbox()
    {
        ::unsetenv("QELHALVEX_STORE_ROOT");
        ::unsetenv("QELHALVEX_DATA_DIR");
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    std::string root;
};

class BrokerProcess {
public:
    // Starts `program` with `args` and waits up to 10 s for its ready line.
    BrokerProcess(const std::string& program, const std::vector<std::string>& args)
    {
        int out[2];
        if (::pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        output = out[0];
        if (pid > 0)
            readyLine = readLine(10000);
    }
    ~BrokerProcess()
    {
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        if (output >= 0)
            ::close(output);
    }
    BrokerProcess(const BrokerProcess&) = delete;
    BrokerProcess& operator=(const BrokerProcess&) = delete;

    bool ready() const { return readyLine.rfind("qel-broker: listening on", 0) == 0; }

    // Sends `signal` and reaps the process; its exit status.
    int stop(int signal)
    {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

    // The resident set size in KiB, from /proc.
    long residentKiB() const
    {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string key;
        while (status >> key) {
            if (key == "VmRSS:") {
                long kib = 0;
                status >> kib;
                return kib;
            }
            status.ignore(1 << 20, '\n');
        }
        return -1;
    }

    pid_t pid = -1;
    std::string readyLine;

private:
    std::string readLine(int timeoutMs)
    {
        std::string line;
        for (;;) {
            pollfd p { output, POLLIN, 0 };
            if (::poll(&p, 1, timeoutMs) <= 0)
                return line;
            char c;
            if (::read(output, &c, 1) != 1 || c == '\n')
                return line;
            line += c;
        }
    }

    int output = -1;
};

} // namespace qeltest

#endif
