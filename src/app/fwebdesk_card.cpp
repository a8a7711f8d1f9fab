/*
 * Runs the steps that need the card reader: it waits for a card, opens and identifies it, shows
 * the PIN pages, changes the PIN and displays card data. Steps with an outcome report it by
 * posting an event to the window, while steps that show a PIN page return at once. They share the
 * window's card and device, and the card has to be handed back before its device is closed. The
 * PIN request page carries the PIN between steps: a successful change stores the new one there,
 * and the card information reads it.
 */
#include "fwebdesk.h"

#include "acryptocard.h"
#include "anotifier.h"
#include "fcardinfo.h"
#include "fdefaultwebscreen.h"
#include "fpinchange.h"
#include "fpinrequest.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tpxuserevent.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QStackedWidget>
#include <QToolButton>

#include <map>

// Card detection and identification, PIN change, card information and the browser menu mode.

namespace {
// The code the card information posts after a failed attempt; the dispatcher ignores it.
constexpr int cardInfoFailed = 13;
} // namespace

void FWebDesk::waitForCard() {
    if (!maintenanceThread)
        return;
    // The thread gets the configured reader's name before it is enabled, so it does not start on
    // an earlier name.
    maintenanceSetReaderName(getReaderName().toLatin1().toStdString());
    maintenanceSetEnabled(1);
    processPendingEvents();
    // Handling pending events can run other window code, so the enabled state is set again
    // afterwards.
    maintenanceSetEnabled(1);
}

// Returns 1 with cardDevice set, or 0 after two failed attempts. A device left from an earlier
// identification is closed first.
int FWebDesk::openReaderDevice(const std::string& readerName) {
    if (cardDevice) {
        // The card object works on this device: hand it back before the device goes.
        closeCard();
        TDeviceManager::closeDevice(&cardDevice);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (deviceManager.openDevice(&cardDevice, readerName) && cardDevice)
            return 1;
        // Clears up after a failed attempt, so that neither the second try nor the caller starts
        // from a half-opened device.
        TDeviceManager::closeDevice(&cardDevice);
    }
    return 0;
}

void FWebDesk::identifyCard() {
    setWindowTitle(captionText);
    const QString readerName = getReaderName();
    if (!openReaderDevice(readerName.toLatin1().toStdString())) {
        // An empty name means no particular reader is configured, so the message speaks of the
        // first available one.
        const QString shown = readerName.isEmpty() ? tr("1. verfügbarer Leser") : readerName;
        ANotifier::information(this, tr("Information"),
                               tr("Fehler bei der Kommunikation mit dem Leser:\n") + shown);
        postToSelf(WebDeskEvent::cardNotRecognised);
        return;
    }
    int identified = 0;
    QString message;
    // Both conditions count: the call must succeed and the card must be identified. Otherwise the
    // user sees the text that openCard left in message.
    if (openCard(&identified, message) && identified) {
        postToSelf(WebDeskEvent::cardRecognised);
        return;
    }
    ANotifier::information(this, tr("Information"), message);
    postToSelf(WebDeskEvent::cardNotRecognised);
}

void FWebDesk::initiateLogin(int timeout) {
    setToolbarMode(3);
    bool known = false;
    int length = 0;
    getPINLength(known, length);
    fPINRequest->setData(known, length, tr("Authentifizierung über Digitale Signatur"),
                         tr("Geben Sie Ihre PIN ein"), timeout);
    widgetStack->setCurrentWidget(fPINRequest);
}

void FWebDesk::enablePINChange() {
    setToolbarMode(3);
    bool known = false;
    int length = 0;
    getPINLength(known, length);
    fPINChange->prepare(known, length, QString());
    widgetStack->setCurrentWidget(fPINChange);
    processPendingEvents();
    if (length == 0)
        postToSelf(0);
}

void FWebDesk::doPINChange() {
    QString message;
    int result = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::map<std::string, std::string> data;
    fPINChange->getData(data);
    const auto oldPin = data.find("OLDPIN");
    const auto newPin = data.find("NEWPIN");
    if (oldPin == data.end() || newPin == data.end()) {
        message = tr("Interner Fehler");
    } else {
        int code = 0;
        result = changePIN(code, message, oldPin->second, newPin->second);
        // Later steps take the PIN from this page, so it must hold the new one once the card has
        // accepted it.
        if (result)
            fPINRequest->setPin(stringToQString(newPin->second));
    }
    // changePIN wipes only its own by-value copies; the map's strings are wiped here, also when a
    // key was absent.
    for (auto& [key, value] : data)
        wipe(value);
    // The wait cursor goes before the message boxes below, which wait for the user.
    QApplication::restoreOverrideCursor();
    processPendingEvents();
    if (!result) {
        if (message.isEmpty())
            message = tr("Die PIN Änderung ist fehlgeschlagen");
        ANotifier::information(this, tr("Information"), message);
        postToSelf(WebDeskEvent::stepFailed);
        return;
    }
    ANotifier::information(this, tr("Information"), tr("Die PIN Änderung war erfolgreich"));
    postToSelf(WebDeskEvent::stepDone);
}

int FWebDesk::changePIN(int& code, QString& message, std::string oldPin, std::string newPin) {
    message.clear();
    code = 0;
    int result = 0;
    if (!card) {
        message = tr("Die Karte ist nicht erkannt worden.");
        code = 13;
    } else if (!card->open()) {
        message = tr("Es kann keine Verbindung zur Karte hergestellt werden.");
        code = 13;
        card->close();
    } else {
        int known = 0;
        int triesLeft = 0;
        result = card->changePIN(known, triesLeft, oldPin, newPin, std::string());
        if (result) {
            code = 3;
        } else {
            code = 13;
            // The tries left are reported only when the card gave them: with known set and
            // triesLeft 2 the text ends in "2", with 0 it says the PIN is locked.
            if (!known)
                message = tr("Die PIN ist falsch");
            else if (triesLeft == 0)
                message = tr("Die PIN ist nach mehrmaliger Fehleingabe gesperrt");
            else
                message =
                    tr("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ") +
                    QString::number(triesLeft);
        }
        card->close();
    }
    // Reached on every path, including a missing card, because nothing above returns early.
    wipe(oldPin);
    wipe(newPin);
    return result;
}

void FWebDesk::cardInfo() {
    setToolbarMode(3);
    bool shown = false;
    if (card && card->open()) {
        QString pin = fPINRequest->getPin();
        fCardInfo->doInit(qstringToString(pin), card);
        wipe(pin);
        widgetStack->setCurrentWidget(fCardInfo);
        shown = true;
    }
    if (card)
        card->close();
    processPendingEvents();
    if (!shown)
        postToSelf(cardInfoFailed);
}

void FWebDesk::applyBrowserMenueMode() {
    if (!fDefaultWebScreen)
        return;
    BrowserMenueMode mode;
    fDefaultWebScreen->getBrowserMenueMode(mode);
    const std::map<std::string, QToolButton*> buttons = {
        {"home", tbHome}, {"back", tbBack},      {"forward", tbForward},
        {"stop", tbStop}, {"close", tbCloseTab},
    };
    // Buttons the mode does not name keep their state, and names without a button are skipped:
    // "back" set to false disables only tbBack.
    for (const auto& [key, enabled] : mode) {
        const auto button = buttons.find(key);
        if (button != buttons.end() && button->second)
            button->second->setEnabled(enabled);
    }
}
