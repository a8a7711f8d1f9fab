#pragma once

#include <string>

// True when the test process runs in its own network and mount namespaces.
bool namespaceReady();
// Bind-mounts dir read-only onto itself (inside the test's mount namespace).
bool makeReadOnly(const std::string& dir);
