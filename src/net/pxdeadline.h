#pragma once

#include <algorithm>
#include <chrono>
#include <climits>

// The milliseconds left until end, rounded up, as a wait takes them: 0 once end has passed.
inline int msUntil(std::chrono::steady_clock::time_point end) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}
