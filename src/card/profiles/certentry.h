// The layout shared by the writer and both readers of the certificate string: an entry is a
// one-byte tag, a one-byte kind, a two-byte big-endian length and the value; list values are
// sub-entries of a one-byte sub-tag, a two-byte length and the value. Positions count hex digits.
#pragma once

#include <cstddef>
#include <string>

namespace certentry {

inline constexpr std::size_t headerDigits = 8;
inline constexpr std::size_t maxValueBytes = 0xFFFF;
inline constexpr int maxSubEntries = 0xFF;

enum class HeaderFault { none, header, value };

inline bool isHexDigits(const std::string& text) {
    for (char c : text) {
        const bool digit =
            (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
        if (!digit)
            return false;
    }
    return true;
}

// Reads the header of the entry at currentPos. A header that does not fit, or whose length field
// is not four hex digits, leaves currentPos where it was; a value running past the end leaves it
// behind the header. Never reads outside the text, whatever the length field says.
inline HeaderFault readHeader(const std::string& text, int& currentPos, long long& valueBytes) {
    valueBytes = 0;
    const long long size = static_cast<long long>(text.size());
    if (currentPos < 0 || currentPos + 8LL > size)
        return HeaderFault::header;
    const std::string lengthDigits = text.substr(static_cast<std::size_t>(currentPos) + 4, 4);
    // strtol would take a sign or a "0x" here and hand back a negative or shifted length.
    if (!isHexDigits(lengthDigits))
        return HeaderFault::header;
    valueBytes = std::stoll(lengthDigits, nullptr, 16);
    currentPos += static_cast<int>(headerDigits);
    if (currentPos + 2 * valueBytes > size)
        return HeaderFault::value;
    return HeaderFault::none;
}

} // namespace certentry
