#pragma once

#include <string>

// What one status query of a reader yields.
struct TReaderState {
    std::string readerName;
    // Only the state bits (SCARD_STATE_*): the event counter that pcsc-lite keeps in the upper
    // 16 bits is masked off, so that callers can compare and test bits directly.
    unsigned long eventState = 0;
    // Hex text; empty when the query failed or no card is present.
    std::string atr;
};
