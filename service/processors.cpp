/*
 * Takes the smaller of two limits on the process, its CPU affinity and its cgroup's quota. Zero
 * stands for "unknown" or "no limit" on the way, so a source that cannot be read does not lower
 * the count, and the final return turns a remaining zero into 1.
 */
#include "service/processors.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <sched.h>

unsigned ProcessorsOfQuota(const std::string& cpuMax)
{
    std::istringstream words(cpuMax);
    std::string quota;
    long long period = 0;
    if (!(words >> quota >> period) || quota == "max" || period <= 0)
        return 0;
    const long long microseconds = std::atoll(quota.c_str());
    if (microseconds <= 0)
        return 0;
    // Adding period - 1 rounds up: 50000 of 100000 gives 149999 / 100000 = 1, not 0.
    return static_cast<unsigned>((microseconds + period - 1) / period);
}

unsigned UsableProcessors()
{
    unsigned count = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        count = static_cast<unsigned>(CPU_COUNT(&set));
    // The process's own cgroup (v2): /proc/self/cgroup holds "0::/path".
    std::ifstream membership("/proc/self/cgroup");
    std::string line;
    while (std::getline(membership, line)) {
        if (line.rfind("0::", 0) != 0)
            continue;
        std::ifstream limit("/sys/fs/cgroup" + line.substr(3) + "/cpu.max");
        std::string cpuMax;
        std::getline(limit, cpuMax);
        const unsigned quota = ProcessorsOfQuota(cpuMax);
        if (quota > 0 && (count == 0 || quota < count))
            count = quota;
    }
    return count == 0 ? 1 : count;
}
