#pragma once

#include <string>

// One entry of an error list.
struct TErrorRecord {
    std::string location;
    int errorNo = 0;
    std::string message;
    std::string desc;
};
