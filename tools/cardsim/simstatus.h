// Status words the simulated cards answer with.
#pragma once

#include <cstdint>

namespace simsw {
constexpr std::uint16_t ok = 0x9000;
constexpr std::uint16_t endReached = 0x6282;         // fewer bytes than Le asked for
constexpr std::uint16_t verificationFailed = 0x6300; // wrong code or refused authentication
constexpr std::uint16_t wrongLength = 0x6700;        // Lc or Le missing or malformed
constexpr std::uint16_t incompatibleFile = 0x6981;   // command does not fit the file structure
constexpr std::uint16_t securityNotSatisfied = 0x6982;
constexpr std::uint16_t codeBlocked = 0x6983;
constexpr std::uint16_t conditionsNotSatisfied = 0x6985;
constexpr std::uint16_t smObjectsIncorrect = 0x6988; // secure messaging: bad MAC or data object
constexpr std::uint16_t commandNotAllowed = 0x6986;  // no current EF, or access "never"
constexpr std::uint16_t wrongData = 0x6A80;          // the data field makes no sense
constexpr std::uint16_t fileNotFound = 0x6A82;
constexpr std::uint16_t recordNotFound = 0x6A83;
constexpr std::uint16_t notEnoughSpace = 0x6A84;
constexpr std::uint16_t wrongP1P2 = 0x6A86;
constexpr std::uint16_t referenceNotFound = 0x6A88;
constexpr std::uint16_t offsetOutside = 0x6B00;
constexpr std::uint16_t insNotSupported = 0x6D00;
constexpr std::uint16_t claNotSupported = 0x6E00;
constexpr std::uint16_t technicalProblem = 0x6F00;

constexpr std::uint16_t triesLeft(int n) {
    return static_cast<std::uint16_t>(0x63C0 | (n & 0x0F));
}
// 61xx: xx more bytes wait for GET RESPONSE (00 stands for 256 or more).
constexpr std::uint16_t bytesAvailable(int n) {
    return static_cast<std::uint16_t>(0x6100 | (n > 255 ? 0 : n));
}
// 6Cxx: wrong Le, xx is the right one.
constexpr std::uint16_t exactLength(int n) {
    return static_cast<std::uint16_t>(0x6C00 | (n > 255 ? 0 : n));
}
} // namespace simsw
