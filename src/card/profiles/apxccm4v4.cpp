/*
 * Binds the shared M4 profile to the TM4 command set with its expected ATR, messages and type.
 */
#include "apxccm4v4.h"

namespace {
const TM4ProfileConstants kM4{"3BE200FFC11031FE55C8029C", "SIEMENSM4", "apxccm4v4",
                              "Call of method TM4::open() failed",
                              "ATR indicates that card is no Siemens TM4"};
} // namespace

APXCCM4V4::APXCCM4V4(ADevice* device, int keepOpen) : APXCCM4Profile<TM4>(device, keepOpen, kM4) {}
