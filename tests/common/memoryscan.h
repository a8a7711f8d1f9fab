// Copies of a user's document in the memory of the test's own process, in use or freed: read
// through /proc/self/mem, which reads freed memory as it was left and which the address checker
// does not watch. The rows that use this run in the sanitizer build, whose allocator keeps freed
// memory in its quarantine, untouched, for a while. Regions of a gibibyte or more are the
// checker's shadow, not the heap.
//
// The programs run with LD_BIND_NOW=1 (their CTest environment), and a count of lines fails
// without it: binding a function at its first call instead, the dynamic linker saves the
// processor's vector registers on the thread's stack, and they may hold the last bytes that a
// copy moved (a line or two of a Base64 text; see README).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>
#include <vector>

namespace memoryscan {

// Calls visit(bytes, begin, end) for each piece of the process's writable memory, read into a
// buffer; consecutive pieces of a region overlap by `overlap` bytes, and only a run that starts
// in [begin, end) of a piece is to be counted there (end is the piece's end when it is the last
// of its region). Stops when visit returns true; says whether it did.
template <typename Visit> bool eachPiece(std::size_t pieceSize, std::size_t overlap, Visit visit) {
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0) << "cannot read the memory of the process";
    if (mem < 0)
        return true;
    std::vector<char> piece(std::max(pieceSize, 2 * overlap + 1));
    const std::size_t advance = piece.size() - overlap;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    bool stopped = false;
    std::size_t used = 0;
    while (!stopped && std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' ||
            perms[1] != 'w' || to - from >= (1ul << 30))
            continue;
        for (unsigned long at = from; at < to && !stopped; at += advance) {
            const ssize_t got = ::pread(mem, piece.data(),
                                        std::min<unsigned long>(piece.size(), to - at), off_t(at));
            if (got <= 0)
                break;
            used = std::max(used, std::size_t(got));
            const std::string_view bytes(piece.data(), std::size_t(got));
            const bool last = at + std::size_t(got) >= to;
            // A run that starts exactly where the next piece starts is counted here, where the
            // byte before it shows that it starts there.
            stopped = visit(bytes, at == from ? 0 : std::size_t(1),
                            last ? bytes.size() : std::min(bytes.size(), advance + 1));
            if (last)
                break;
        }
        // The buffer lies in a region still to be read: it must not hold what it looks for.
        std::fill_n(piece.begin(), std::exchange(used, 0), '\0');
    }
    ::close(mem);
    return stopped;
}

// The bytes that occur in a unit. Most steps of a scan meet none of them, and the table says so
// in a few instructions, where measuring the run costs a call even when it is empty: the test
// programs may be built unoptimised.
struct UnitBytes {
    explicit UnitBytes(std::string_view unit) {
        for (const char c : unit)
            has[static_cast<unsigned char>(c)] = true;
    }
    bool has[256] = {};
};

// The run of repeats of `unit` in `bytes` around `at`, in any phase: [from, to), empty when the
// byte at `at` is not of the unit.
inline std::pair<std::size_t, std::size_t> runAround(std::string_view bytes, std::size_t at,
                                                     std::string_view unit) {
    const std::size_t phase = unit.find(bytes[at]);
    if (phase == std::string_view::npos)
        return {at, at};
    const auto matches = [&](std::size_t i) {
        return bytes[i] == unit[(phase + (i + unit.size() - at % unit.size())) % unit.size()];
    };
    std::size_t from = at, to = at + 1;
    while (from > 0 && matches(from - 1))
        --from;
    while (to < bytes.size() && matches(to))
        ++to;
    return {from, to};
}

// Whether the memory holds `count` repeats of `unit` in a row. Read in pieces, of which one holds
// at least half of such a run; a piece is looked at in steps of a quarter of that half, each
// step that meets the unit measuring the run it lies in.
inline bool memoryHolds(std::string_view unit, std::size_t count) {
    const std::size_t half = unit.size() * count / 2;
    const std::size_t step = std::max<std::size_t>(half / 4 / unit.size() * unit.size(), 1);
    const UnitBytes ofUnit(unit);
    return eachPiece(std::max<std::size_t>(4 * half, std::size_t{1} << 20), 0,
                     [&](std::string_view bytes, std::size_t, std::size_t) {
                         const auto* const data =
                             reinterpret_cast<const unsigned char*>(bytes.data());
                         const std::size_t size = bytes.size();
                         for (std::size_t i = 0; i < size; i += step) {
                             if (!ofUnit.has[data[i]])
                                 continue;
                             const auto [from, to] = runAround(bytes, i, unit);
                             if (to - from >= half)
                                 return true;
                         }
                         return false;
                     });
}

// How many lines of `shortest` to `width` characters of repeats of `unit` the memory holds, each
// followed by `end` (by anything when `end` is empty): the lines of a Base64 text of one byte
// repeated ("AQEB" for bytes 0x01), told apart by their width and line end. A line that is part
// of a longer run is none. A line that was freed alone, in a block of its own, has lost its
// first 8 bytes to the checker's allocator, which keeps its bookkeeping there: `shortest` then
// is 8 less than the width.
inline std::size_t linesInMemory(std::string_view unit, std::size_t shortest, std::size_t width,
                                 std::string_view end) {
    const char* const bindNow = std::getenv("LD_BIND_NOW");
    EXPECT_TRUE(bindNow != nullptr && *bindNow != '\0')
        << "LD_BIND_NOW is not set: lines in saved registers would count";
    std::size_t found = 0;
    const std::size_t step = std::max<std::size_t>(shortest, 1);
    const UnitBytes ofUnit(unit);
    eachPiece(std::size_t{1} << 20, 2 * (width + end.size() + 1),
              [&](std::string_view bytes, std::size_t begin, std::size_t stop) {
                  const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
                  // Each run of `shortest` bytes or more holds a multiple of the step.
                  const std::size_t size = bytes.size();
                  for (std::size_t i = 0; i < size; i += step) {
                      if (!ofUnit.has[data[i]])
                          continue;
                      const auto [from, to] = runAround(bytes, i, unit);
                      if (to == from)
                          continue;
                      if (to - from >= shortest && to - from <= width && from >= begin &&
                          from < stop && to + end.size() <= bytes.size() &&
                          bytes.substr(to, end.size()) == end)
                          ++found;
                      // On past the run, at the next multiple of the step.
                      i = std::max(i, (to - 1) / step * step);
                  }
                  return false;
              });
    return found;
}

} // namespace memoryscan
