// The wipes of pxwipe.h. Run in the sanitizer build (label unit), whose allocator keeps freed
// memory as it was left, but for the first 8 bytes of a block, where it keeps its bookkeeping.
#include "pxwipe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The bytes at `address`, freed or not, read through /proc/self/mem, which the address checker
// does not watch.
std::string bytesAt(const char* address, std::size_t length) {
    std::string bytes(length, '\0');
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    if (mem >= 0) {
        EXPECT_EQ(
            ::pread(mem, bytes.data(), length, off_t(reinterpret_cast<std::uintptr_t>(address))),
            ssize_t(length));
        ::close(mem);
    }
    return bytes;
}

} // namespace

// A text that must move for the room keeps its bytes, and the storage it leaves holds none of
// them; room it already has moves nothing.
TEST(Wipe, ReserveWipedWipesTheStorageATextLeaves) {
    std::string text(1000, 'S');
    const char* const old = text.data();
    reserveWiped(text, 500);
    EXPECT_EQ(text.data(), old);

    reserveWiped(text, 4000);
    EXPECT_NE(text.data(), old);
    EXPECT_GE(text.capacity(), 4000u);
    EXPECT_EQ(text, std::string(1000, 'S'));
    const std::string left = bytesAt(old, 1000);
    EXPECT_LE(std::count(left.begin(), left.end(), 'S'), 8) << "the text is left where it was";
    wipe(text);
}
