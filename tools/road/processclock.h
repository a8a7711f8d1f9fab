#pragma once

#include <unistd.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// Milliseconds since the calling process started, by the kernel's account of its start (field
// 22 of /proc/self/stat, in clock ticks since boot); the resolution is one tick (10 ms).
inline long msSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), {});
    // Counted after the command name in parentheses, which is field 2.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field = "0";
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const double started = std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    return static_cast<long>((static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9 - started) *
                             1000);
}
