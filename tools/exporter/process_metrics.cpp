#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "exporter.h"
#include "exposition.h"

namespace tvbase::exporter {
namespace {

// The fields of /proc/self/stat after the command's name, which is in
// parentheses and may itself hold spaces and parentheses.
std::vector<std::string> statFields() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    std::getline(in, line);
    const size_t close = line.rfind(')');
    std::vector<std::string> fields;
    if (close == std::string::npos) return fields;
    std::istringstream rest(line.substr(close + 2));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Taken when the program is loaded: the unit's sandbox hides /proc/stat,
// whose boot time /proc/self/stat's start is counted from.
const double kStartTime =
    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

}  // namespace

void writeProcessMetrics(Exposition& out) {
    const std::vector<std::string> f = statFields();
    // Counted from field 3 (state): utime 14, stime 15, vsize 23, rss 24 in
    // proc(5)'s numbering.
    if (f.size() < 22) return;
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
    const double cpu = (std::stod(f[11]) + std::stod(f[12])) / ticks;
    out.family("process_cpu_seconds_total", "counter",
               "User and system CPU time spent in seconds.");
    out.sample("process_cpu_seconds_total", cpu);
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    out.sample("process_resident_memory_bytes", std::stod(f[21]) * page);
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.sample("process_virtual_memory_bytes", std::stod(f[20]));
    out.family("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.");
    out.sample("process_start_time_seconds", kStartTime);
    std::error_code ignored;
    double open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored))
        ++open;
    out.family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.sample("process_open_fds", open);
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        out.sample("process_max_fds", static_cast<double>(limit.rlim_cur));
    }
}

}  // namespace tvbase::exporter
