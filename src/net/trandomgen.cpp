/*
 * Draws random bytes from an exchangeable source, getrandom by default, and returns them as hex
 * text. getRandom collects the raw bytes in a malloc block until the requested count is reached,
 * converts them through a temporary string, then wipes and frees the block whether or not the draw
 * worked. The source pointer is atomic and is loaded once per call, so a swap in another thread
 * takes effect with the next draw.
 */
#include "trandomgen.h"

#include "pxtoolbox.h"

#include <openssl/crypto.h>

#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

namespace {

const char kLocation[] = ".\\src\\trandomgen.cpp:getRandom(string &buffer,int len)";

std::atomic<RandomSource> randomSource{&getrandom};

} // namespace

RandomSource setRandomSource(RandomSource source) {
    // A null source restores getrandom, so the stored pointer is never null.
    return randomSource.exchange(source ? source : &getrandom);
}

TRandomGen::TRandomGen() = default;

TRandomGen::~TRandomGen() = default;

int TRandomGen::getRandom(string& buffer, int len) {
    buffer.clear();
    if (len < 1) {
        setLastError(kLocation, 5, "Param Error: len must be at least 1",
                     "len: " + intToString(len));
        return 0;
    }
    const auto size = static_cast<std::size_t>(len);
    auto* work = static_cast<unsigned char*>(std::malloc(size + 1));
    if (!work) {
        setLastError(kLocation, 15, "Not enough memory: malloc failed ",
                     "len: " + intToString(len));
        return 0;
    }
    const RandomSource source = randomSource.load();
    std::size_t filled = 0;
    bool failed = false;
    int failure = 0;
    // Large requests may come back in parts, and a signal may interrupt the wait for the
    // kernel's pool: neither is a failure.
    while (filled < size) {
        ssize_t got = source(work + filled, size - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            failed = true;
            // A return of 0 sets no errno and would repeat forever, so it ends the draw as EIO.
            failure = got < 0 ? errno : EIO;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    int result = 0;
    if (failed) {
        setLastError(kLocation, 28, "CryptGenRandom failure. Error: see desc",
                     intToString(failure));
    } else {
        // An exception leaving here would skip the wipe and release of work below.
        try {
            string bytes(reinterpret_cast<const char*>(work), size);
            buffer = binToHex(bytes);
            OPENSSL_cleanse(bytes.data(), bytes.size());
            result = 1;
        } catch (const std::bad_alloc&) {
            buffer.clear();
            setLastError(kLocation, 15, "Not enough memory: malloc failed ",
                         "len: " + intToString(len));
        }
    }
    OPENSSL_cleanse(work, size + 1);
    std::free(work);
    return result;
}
