/*
 * Passes device and keepOpen through unchanged, with "tm4user" as source name.
 */
#include "tm4user.h"

TM4User::TM4User(ADevice* device, int keepOpen) : TM4CommandSet(device, keepOpen, "tm4user") {}
