// The threads of this process as the kernel counts them, so that a test sees a thread that ended
// or one that still runs whoever started it.
#pragma once

#include <filesystem>

inline int threadCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}
