/*
 * Splits a raw command into header, data and Le by comparing its total length with the fifth byte,
 * and yields nothing when the two disagree.
 */
#include "simapdu.h"

std::optional<SimApdu> SimApdu::parse(const std::string& bytes) {
    if (bytes.size() < 4)
        return std::nullopt;
    SimApdu apdu;
    apdu.raw = bytes;
    apdu.cla = static_cast<std::uint8_t>(bytes[0]);
    apdu.ins = static_cast<std::uint8_t>(bytes[1]);
    apdu.p1 = static_cast<std::uint8_t>(bytes[2]);
    apdu.p2 = static_cast<std::uint8_t>(bytes[3]);
    if (bytes.size() == 4)
        return apdu;
    const std::size_t p3 = static_cast<std::uint8_t>(bytes[4]);
    auto leOf = [](unsigned char b) { return b == 0 ? 256 : static_cast<int>(b); };
    if (bytes.size() == 5) {
        apdu.hasLe = true;
        apdu.le = leOf(static_cast<unsigned char>(p3));
        return apdu;
    }
    // Six or more bytes with a zero fifth byte, as in an extended-length command, fit no short
    // form.
    if (p3 == 0)
        return std::nullopt;
    if (bytes.size() == 5 + p3) {
        apdu.data = bytes.substr(5);
        return apdu;
    }
    // With P3 = 02, 7 bytes are data only and 8 bytes carry Le last.
    if (bytes.size() == 6 + p3) {
        apdu.data = bytes.substr(5, p3);
        apdu.hasLe = true;
        apdu.le = leOf(static_cast<unsigned char>(bytes.back()));
        return apdu;
    }
    return std::nullopt;
}
