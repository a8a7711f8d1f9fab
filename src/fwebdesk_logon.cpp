#include "fwebdesk.h"

// Authentication against the portal, the logoff flows and the portal's application list.

void FWebDesk::doAuthentication(bool) {}

void FWebDesk::logOff(int) {}

void FWebDesk::finishSession(int) {}
