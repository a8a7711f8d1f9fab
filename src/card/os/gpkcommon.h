// Small helpers shared by the GPK command sets' sources.
#pragma once

#include "cardcommandtext.h"
#include "pxtoolbox.h"

#include <string>

namespace gpk {

using cardcommand::byteHex;
using cardcommand::isByte;
using cardcommand::isHex;
using cardcommand::sendChecked;
using cardcommand::sw1Ok;
using cardcommand::wipe;
using cardcommand::Wiped;

// Exactly `digits` hex digits.
inline bool isHexOf(const std::string& text, std::size_t digits) {
    return text.size() == digits && isHex(text);
}

// How the GPK sources word a failed exchange.
inline constexpr cardcommand::FailureTexts plainFailure{
    "Call of method sendAPDU failed", "Card returncode denotes failure", "Returncode: "};
inline constexpr cardcommand::FailureTexts fileFailure{
    "Call of method sendAPDU failed", "CardReturnCode denotes failure", "ReturnCode:"};
inline constexpr cardcommand::FailureTexts returnCodeFailure{
    "Call of method sendAPDU failed", "Card Return Code denotes failure", "ReturnCode: "};

inline std::string digitCount(const std::string& text) {
    return intToString(static_cast<int>(text.size()));
}

} // namespace gpk
