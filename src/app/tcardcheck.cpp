/*
 * Passes the card check to the maintenance thread; without one, answers 1.
 */
#include "tcardcheck.h"

#include "tmaintenancethread.h"

int TCardCheck::checkCardSerialNumber() {
    return thread ? thread->checkCardSerial() : 1;
}
