// Small helpers of the update library's own.
#pragma once

#include <string>

// The current local time as "%Y%m%d%H%M%S" (14 digits).
std::string getLocalTimestamp();
// 1 when the text is exactly 14 decimal digits.
int isValidTimestamp(const std::string& timestamp);
