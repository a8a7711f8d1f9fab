/*
 * Hands the source name for error locations to TM4CommandSet.
 */
#include "tm4_3user.h"

TM4_3User::TM4_3User(ADevice* device, int keepOpen)
    : TM4CommandSet(device, keepOpen, "tm4_3user") {}
