// qel-broker: the reference broker. See BrokerUsage for what it does.

#include <iostream>
#include <string>
#include <vector>

#include "broker/broker.h"
#include "broker/log.h"
#include "broker/options.h"
#include "broker/resources.h"
#include "broker/shutdown_signal.h"
#include "common/tool_version.h"

int main(int argc, char** argv)
{
    using namespace qelbroker;

    // Starts at argv + 1 because the parser expects the arguments without the program name.
    const ParsedOptions parsed = ParseBrokerOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.ok) {
        std::cerr << "qel-broker: " << parsed.error << "\nTry 'qel-broker --help'." << std::endl;
        return 2;
    }
    if (parsed.options.help) {
        std::cout << BrokerUsage();
        return 0;
    }
    if (parsed.options.version) {
        std::cout << qeltools::VersionText("qel-broker");
        return 0;
    }

    std::string error;
    // A failure here ends the start before any broker exists, so there is nothing to undo.
    if (!InstallShutdownHandlers(error)) {
        std::cerr << "qel-broker: " << error << std::endl;
        return 1;
    }

    // Every descriptor the hard limit allows: each connection a peer opens
    // holds one.
    (void)RaiseDescriptorLimit();
    // Must stay ahead of the Broker: the cap has to be in force before the first thread starts.
    LimitAllocatorArenas();

    Log log(std::cerr, parsed.options.quiet);
    Broker broker(parsed.options, log);
    if (!broker.Open(error)) {
        std::cerr << "qel-broker: " << error << std::endl;
        return 1;
    }
    // std::endl flushes, so a program reading standard output through a pipe sees the line at
    // once.
    std::cout << broker.ReadyLine() << std::endl;

    const std::string reason = WaitForShutdownSignal();
    log.line(reason + ": stopping");
    // Called explicitly rather than left to the destructor, so that "stopped" is logged only after
    // Shutdown has returned.
    broker.Shutdown();
    log.line("stopped");
    return 0;
}
