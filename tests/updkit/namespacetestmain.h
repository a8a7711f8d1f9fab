#pragma once

#include <cstddef>
#include <string>

// Empty when the test process runs in its own network and mount namespaces; otherwise what it
// lacked for them.
const std::string& namespaceProblem();
// Bind-mounts dir read-only onto itself (inside the test's mount namespace).
bool makeReadOnly(const std::string& dir);
// Mounts a tmpfs of the given size on dir (inside the test's mount namespace).
bool mountSmallTmpfs(const std::string& dir, std::size_t bytes);
