// Hex text <-> bytes for the simulator. Strict on purpose: a card description with a typo must
// fail loudly instead of turning into a different card.
#pragma once

#include <string>

namespace simhex {
// Upper-case hex, two digits per byte, no separators.
std::string toHex(const std::string& bytes);
// Accepts upper- and lower-case digits and blanks; throws std::invalid_argument otherwise.
std::string toBytes(const std::string& hex);
} // namespace simhex
