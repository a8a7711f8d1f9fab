#pragma once

#include "tdevicemanager.h"

#include <QCoreApplication>
#include <QString>

#include <string>

class FWebDesk;

// Card detection and identification, PIN change, card information and the browser menu mode,
// for the window they work on. The window's texts keep its translation context.
class TCardFlows {
    Q_DECLARE_TR_FUNCTIONS(FWebDesk)

public:
    explicit TCardFlows(FWebDesk& window) : window(window) {}
    TCardFlows(const TCardFlows&) = delete;
    TCardFlows& operator=(const TCardFlows&) = delete;

    void waitForCard();
    void identifyCard();
    void initiateLogin(int timeout);
    void enablePINChange();
    void doPINChange();
    int changePIN(int& code, QString& message, std::string oldPin, std::string newPin);
    void cardInfo();
    void applyBrowserMenueMode();

private:
    // Opens the reader (by name; empty: the first one holding a card) into the window's card
    // device, once more at once when the first attempt fails. A device still open is closed
    // first, and the card object that works on it with it.
    int openReaderDevice(const std::string& readerName);

    FWebDesk& window;
    // The window's reader layer; the window's destructor closes its card device before the
    // manager goes.
    TDeviceManager deviceManager;
};
