// Feeds arbitrary bytes as a product file to the version-note readers: whatever the file holds,
// they answer with a text and never read outside what they were given.
#include "updkitchecks.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {
char path[] = "/tmp/fuzz-packagenote-XXXXXX";
void removeFile() {
    ::unlink(path);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool made = [] {
        int fd = ::mkstemp(path);
        if (fd < 0)
            std::abort();
        ::close(fd);
        std::atexit(removeFile);
        return true;
    }();
    (void)made;
    int fd = ::open(path, O_WRONLY | O_TRUNC);
    if (fd < 0 || ::write(fd, data, size) != static_cast<ssize_t>(size))
        std::abort();
    ::close(fd);
    const std::string internal = getInternalname(path);
    const std::string version = getFileVersion(path);
    // A version needs a readable note.
    if (!version.empty() && internal.empty())
        std::abort();
    return 0;
}
