#pragma once

#include <map>
#include <string>

// Enabled state per tool-bar button of the web screen: "back", "forward", "home", "refresh",
// "stop" and "close" (the close-tab button).
using BrowserMenueMode = std::map<std::string, bool>;
