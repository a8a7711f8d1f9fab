#include "fwebdesk.h"

// The logged-in mode, renewal of the authentication and the signing flows.

void FWebDesk::activateLoggedInMode(int) {}

void FWebDesk::renewAuthentication() {}

void FWebDesk::enableSignature(const std::string&, int) {}

void FWebDesk::doSign() {}
