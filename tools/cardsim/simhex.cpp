/*
 * Converts between raw bytes and hex text, with toBytes refusing malformed text by exception
 * instead of returning a partial result.
 */
#include "simhex.h"

#include <stdexcept>

namespace simhex {

std::string toHex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    // The unsigned loop variable matters: a plain char may be negative for bytes from 80 up, and
    // the shift would then index before the table.
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0x0F]);
    }
    return out;
}

namespace {
int nibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}
} // namespace

std::string toBytes(const std::string& hex) {
    std::string out;
    // Holds the first digit of a pair, or -1 between pairs. Blanks leave it alone, so "4 1" also
    // gives byte 41.
    int high = -1;
    for (char c : hex) {
        if (c == ' ')
            continue;
        const int v = nibble(c);
        if (v < 0)
            throw std::invalid_argument("not a hex digit in \"" + hex + "\"");
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<char>(high << 4 | v));
            high = -1;
        }
    }
    if (high >= 0)
        throw std::invalid_argument("odd number of hex digits in \"" + hex + "\"");
    return out;
}

} // namespace simhex
