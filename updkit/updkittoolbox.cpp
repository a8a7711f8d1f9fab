#include "updkittoolbox.h"

#include <ctime>

std::string getLocalTimestamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::size_t n = std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &local);
    return std::string(text, n);
}

int isValidTimestamp(const std::string& timestamp) {
    if (timestamp.size() != 14)
        return 0;
    for (char c : timestamp)
        if (c < '0' || c > '9')
            return 0;
    return 1;
}
