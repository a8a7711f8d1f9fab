// The wipes of pxwipe.h. Run in the sanitizer build (label unit), a Debug build with Qt's
// assertions, whose allocator keeps freed memory as it was left, but for the first 8 bytes of a
// block, where it keeps its bookkeeping.
#include "pxwipe.h"

#include <QByteArray>
#include <QString>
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

// A text whose buffer another copy shares (a copy, a literal) is not wiped, which would wipe the
// other copy's text: a build with assertions stops on it, so that no call site hands one over.
TEST(Wipe, ASharedTextStopsABuildWithAssertions) {
    QString owner = QString::fromLatin1("1234");
    QString shared = owner;
    QByteArray ownerBytes("5678");
    QByteArray sharedBytes = ownerBytes;
#ifdef QT_NO_DEBUG
    wipe(shared);
    wipe(sharedBytes);
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(owner, QStringLiteral("1234"));
    EXPECT_EQ(ownerBytes, QByteArray("5678"));
#else
    EXPECT_DEATH(wipe(shared), "the text shares its buffer with another copy");
    EXPECT_DEATH(wipe(sharedBytes), "the bytes share their buffer with another copy");
    shared.clear();
    sharedBytes.clear();
#endif
    // Its own buffer, or none at all, is wiped and emptied.
    QString own = QString::fromLatin1("1234");
    wipe(own);
    EXPECT_TRUE(own.isEmpty());
    QString none;
    wipe(none);
    wipe(owner);
    wipe(ownerBytes);
    // A copy of its own, handed on: wiping it leaves the owner's text alone.
    QString pin = QString::fromLatin1("4711");
    QString handedOn = unsharedCopy(pin);
    EXPECT_TRUE(handedOn.isDetached());
    wipe(handedOn);
    EXPECT_EQ(pin, QStringLiteral("4711"));
    wipe(pin);
}
