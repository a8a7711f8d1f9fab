/*
 * Tests TRandomGen::getRandom, which draws len bytes from a replaceable source and returns them as
 * upper-case hex, two digits per byte. The error tests expect an emptied buffer along with the
 * record. SourceSwap installs a scripted source for one scope, so failures and short reads can be
 * produced at will.
 */
#include "trandomgen.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct LastError {
    std::string location;
    int errorNo = -1;
    std::string message;
    std::string desc;
};

LastError lastErrorOf(TRandomGen& gen) {
    // The number starts at -1, so a 0 read later was really written by getLastError and means that
    // there is no entry.
    LastError e;
    gen.getLastError(e.location, e.errorNo, e.message, e.desc);
    return e;
}

const char kLocation[] = ".\\src\\trandomgen.cpp:getRandom(string &buffer,int len)";

// Puts a replacement behind the draws for the life of the object.
class SourceSwap {
public:
    // setRandomSource hands back the source it replaces, which the destructor reinstates even when
    // an assertion leaves the test early.
    explicit SourceSwap(RandomSource source) : previous_(setRandomSource(source)) {}
    ~SourceSwap() { setRandomSource(previous_); }
    // A copy would reinstate the source a second time, possibly in the middle of another swap.
    SourceSwap(const SourceSwap&) = delete;
    SourceSwap& operator=(const SourceSwap&) = delete;

private:
    RandomSource previous_;
};

TEST(TRandomGen, DrawsAreUpperCaseHexOfTheLengthAndDiffer) {
    TRandomGen gen;
    for (int len : {1, 16, 24, 1000}) {
        SCOPED_TRACE(len);
        std::string a = "stale";
        std::string b;
        ASSERT_EQ(gen.getRandom(a, len), 1);
        ASSERT_EQ(gen.getRandom(b, len), 1);
        EXPECT_EQ(a.size(), 2u * static_cast<unsigned>(len));
        EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
        // Two single bytes agree once in 256 draws, so only lengths from 16 up are compared.
        if (len >= 16) {
            EXPECT_NE(a, b);
        }
    }
    EXPECT_EQ(lastErrorOf(gen).errorNo, 0) << "no error entry";
}

TEST(TRandomGen, LengthBelowOneIsAParameterError) {
    for (int len : {0, -1}) {
        SCOPED_TRACE(len);
        TRandomGen gen;
        std::string buffer = "earlier text";
        EXPECT_EQ(gen.getRandom(buffer, len), 0);
        EXPECT_EQ(buffer, "");
        LastError e = lastErrorOf(gen);
        EXPECT_EQ(e.location, kLocation);
        EXPECT_EQ(e.errorNo, 5);
        EXPECT_EQ(e.message, "Param Error: len must be at least 1");
        EXPECT_EQ(e.desc, "len: " + std::to_string(len));
    }
}

// Reports failure as a system call does, with -1 and errno; the number has to reappear as the
// error description.
ssize_t failingSource(void*, std::size_t, unsigned int) {
    errno = ENOSYS;
    return -1;
}

TEST(TRandomGen, FailingSystemCallRecordsErrnoAndEmptiesBuffer) {
    SourceSwap swap(&failingSource);
    TRandomGen gen;
    std::string buffer = "earlier text";
    EXPECT_EQ(gen.getRandom(buffer, 16), 0);
    EXPECT_EQ(buffer, "");
    LastError e = lastErrorOf(gen);
    EXPECT_EQ(e.location, kLocation);
    EXPECT_EQ(e.errorNo, 28);
    EXPECT_EQ(e.message, "CryptGenRandom failure. Error: see desc");
    EXPECT_EQ(e.desc, std::to_string(ENOSYS));
}

// Hands out the bytes 0, 1, 2, ... at most three per call, after one interruption.
int scriptedCalls = 0;
unsigned char scriptedNext = 0;
ssize_t scriptedSource(void* buf, std::size_t len, unsigned int) {
    if (scriptedCalls++ == 0) {
        errno = EINTR;
        return -1;
    }
    std::size_t n = len < 3 ? len : 3;
    auto* out = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = scriptedNext++;
    return static_cast<ssize_t>(n);
}

TEST(TRandomGen, ShortAndInterruptedReadsAreCompleted) {
    // The script's state is global and must be reset before each use.
    scriptedCalls = 0;
    scriptedNext = 0x09;
    SourceSwap swap(&scriptedSource);
    TRandomGen gen;
    std::string buffer;
    ASSERT_EQ(gen.getRandom(buffer, 8), 1);
    EXPECT_EQ(buffer, "090A0B0C0D0E0F10");
    // One interrupted call, then 3, 3 and 2 bytes make the 8 asked for, from 09 to 10 hex.
    EXPECT_EQ(scriptedCalls, 4);
}

} // namespace
