#include "fwebdesk.h"

// Card detection and identification, PIN change, card information and the browser menu mode.

void FWebDesk::waitForCard() {}

void FWebDesk::identifyCard() {}

void FWebDesk::initiateLogin(int) {}

void FWebDesk::enablePINChange() {}

void FWebDesk::doPINChange() {}

void FWebDesk::cardInfo() {}

void FWebDesk::applyBrowserMenueMode() {}
