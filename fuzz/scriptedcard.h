// The card behind the in-process reader of the card fuzz targets: it answers every command,
// the power-on included, with the next chunk of the fuzz input.
// Input: parameter bytes, then chunks of a two-byte big-endian length and that many bytes:
// the ATR first, then one answer per command. When the chunks run out the card is gone.
#pragma once

#include "simcardlink.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScriptedCard : public SimCardLink {
public:
    // The chunks start after the first `parameterBytes` bytes of data; a cut last chunk is kept.
    ScriptedCard(const std::uint8_t* data, std::size_t size, std::size_t parameterBytes) {
        std::size_t at = parameterBytes;
        while (at + 2 <= size) {
            const std::size_t length = std::size_t{data[at]} << 8 | data[at + 1];
            at += 2;
            const std::size_t take = std::min(length, size - at);
            chunks.emplace_back(reinterpret_cast<const char*>(data + at), take);
            at += take;
        }
    }
    std::string powerOn() override { return nextChunk(); }
    void powerOff() override {}
    std::string transmit(const std::string&) override { return nextChunk(); }

private:
    std::string nextChunk() { return next < chunks.size() ? chunks[next++] : std::string(); }
    std::vector<std::string> chunks;
    std::size_t next = 0;
};

// count bytes as hex, counting up from seed: parameters of the commands under test.
inline std::string hexBytes(int count, std::uint8_t seed) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (int i = 0; i < count; ++i) {
        const auto b = static_cast<std::uint8_t>(seed + i);
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}
