/*
 * Binds the shared profile template to the TM4_3 command set and supplies the ATR and error texts
 * open() uses.
 */
#include "apxccm4_3v4.h"

namespace {
const TM4ProfileConstants kM4_3{"3BF2180002C10A31FE58C80874", "SIEMENSM4_3", "apxccm4_3v4",
                                "Call of method TM4_3::open() failed",
                                "ATR indicates that card is no Siemens TM4_3"};
} // namespace

APXCCM4_3V4::APXCCM4_3V4(ADevice* device, int keepOpen)
    : APXCCM4Profile<TM4_3>(device, keepOpen, kM4_3) {}
