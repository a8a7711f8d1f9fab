#pragma once

#include <cstdint>
#include <string>
#include <utility>

// A card's answer to one command: data bytes and the status word.
struct SimResponse {
    std::string data;
    std::uint16_t sw = 0x9000;

    static SimResponse status(std::uint16_t sw) { return SimResponse{std::string(), sw}; }
    static SimResponse withData(std::string data, std::uint16_t sw) {
        return SimResponse{std::move(data), sw};
    }
    std::string bytes() const {
        std::string out = data;
        out.push_back(static_cast<char>(sw >> 8));
        out.push_back(static_cast<char>(sw & 0xFF));
        return out;
    }
};
