#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A short command APDU taken apart by its length: 4 bytes (no data, no Le), 5 bytes (Le only),
// 5 + Lc bytes (data only) or 6 + Lc bytes (data and Le). Whether P3 is meant as Lc or Le is
// decided by the length alone, so a handler never needs to guess.
class SimApdu {
public:
    // Empty when the bytes fit none of the four forms.
    static std::optional<SimApdu> parse(const std::string& bytes);

    std::uint8_t cla = 0;
    std::uint8_t ins = 0;
    std::uint8_t p1 = 0;
    std::uint8_t p2 = 0;
    std::string data;
    bool hasLe = false;
    int le = 0; // 1 to 256 when hasLe (P3 00 stands for 256)
    std::string raw;

    int p1p2() const { return p1 << 8 | p2; }
};
