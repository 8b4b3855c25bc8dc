#ifndef QELHALVEX_BENCH_SCRATCH_BROKER_H
#define QELHALVEX_BENCH_SCRATCH_BROKER_H

// A broker store and data folder below a benchmark's scratch folder, for the
// client's ipc lookup to read. POSIX only: it sets the environment.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace qelbench {

// Points the library at the store and data folder below `scratch`. Call it
// once, before any thread of the benchmark runs.
inline void useScratchBrokerStore(const std::filesystem::path& scratch)
{
    // The data folder must exist; the broker makes its own folders in it.
    std::filesystem::create_directories(scratch / "data");
    ::setenv("QELHALVEX_STORE_ROOT", (scratch / "store").c_str(), 1);
    ::setenv("QELHALVEX_DATA_DIR", (scratch / "data").c_str(), 1);
}

// Publishes `socketName` as the elevated broker's socket below `scratch` and
// returns the ipc path a client's lookup leads to.
inline std::string publishBroker(const std::filesystem::path& scratch, const std::string& socketName)
{
    const std::filesystem::path key = scratch / "store" / "Software" / "Torvel" / "QEL" / "broker";
    const std::filesystem::path sockets = scratch / "data" / "Torvel" / "Qel" / "Broker" / "Elevated";
    std::filesystem::create_directories(key);
    std::filesystem::create_directories(sockets);
    std::ofstream(key / "razudez-elevatedsocket.sz", std::ios::binary | std::ios::trunc) << socketName;
    return (sockets / socketName).string();
}

} // namespace qelbench

#endif
