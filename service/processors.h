#pragma once
// How many processors this process may use: the CPUs of its affinity mask
// (taskset, systemd's CPUAffinity=), less when its cgroup's CPU quota
// (CPUQuota=, a container's limit) allows fewer. The pools are sized from
// this, not from the machine.

#include <string>

// At least 1.
unsigned UsableProcessors();

// The processors a cgroup v2 "cpu.max" line allows ("max 100000": no limit,
// 0; "150000 100000": 2, rounded up).
unsigned ProcessorsOfQuota(const std::string& cpuMax);
