/*
 * Gets the process's age by subtracting its start time, as the kernel records it, from the time
 * since boot. Without a readable record the result is -1.
 */
#include "launcher/startclock.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#ifdef __linux__
#include <ctime>
#include <unistd.h>
#endif

long MillisecondsSinceProcessStart()
{
#ifdef __linux__
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // Fields after the command name, which is in parentheses and may hold spaces.
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // Skips the parenthesis and the space after it, so the first word read is field 3.
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    for (int index = 3; index <= 22 && fields >> field; ++index) {
        if (index == 22) {
            // Field 22 counts clock ticks since boot: 12350 at 100 per second is 123.5 s, and at
            // 123.75 s the result is 250.
            const double startSeconds = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
            timespec now{};
            clock_gettime(CLOCK_BOOTTIME, &now);
            const double nowSeconds = static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
            return static_cast<long>((nowSeconds - startSeconds) * 1000.0);
        }
    }
#endif
    return -1;
}
