/*
 * Leads the window through the card's part of its work: waiting for a card, opening reader and
 * card, asking for or changing the PIN, and showing the card's data. The state lives in the
 * window, whose cardDevice, card and pages these methods use directly. identifyCard opens the
 * device first and then the card object on top of it; the later steps open that card for one
 * operation and close it again. Several steps end by posting an event to the window, which decides
 * what comes next.
 */
#include "tcardflows.h"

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

// The reader name is set before the watch is enabled, so its first cycle already looks at the
// right reader. Events handled in between may switch the watch off, hence the second enabling.
void TCardFlows::waitForCard() {
    if (!window.maintenanceThread)
        return;
    window.maintenanceSetReaderName(window.getReaderName().toLatin1().toStdString());
    window.maintenanceSetEnabled(1);
    window.processPendingEvents();
    window.maintenanceSetEnabled(1);
}

int TCardFlows::openReaderDevice(const std::string& readerName) {
    if (window.cardDevice) {
        // The card object works on this device: hand it back before the device goes.
        window.closeCard();
        TDeviceManager::closeDevice(&window.cardDevice);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Both the return value and the pointer must be good. After a failed attempt the device is
        // closed, so the second one starts fresh and a final failure leaves nothing half open.
        if (deviceManager.openDevice(&window.cardDevice, readerName) && window.cardDevice)
            return 1;
        TDeviceManager::closeDevice(&window.cardDevice);
    }
    return 0;
}

void TCardFlows::identifyCard() {
    window.setWindowTitle(window.captionText);
    const QString readerName = window.getReaderName();
    if (!openReaderDevice(readerName.toLatin1().toStdString())) {
        // An empty name means the first reader holding a card, and the message says so instead of
        // ending in a blank.
        const QString shown = readerName.isEmpty() ? tr("1. verfügbarer Leser") : readerName;
        ANotifier::information(&window, tr("Information"),
                               tr("Fehler bei der Kommunikation mit dem Leser:\n") + shown);
        window.postToSelf(WebDeskEvent::cardNotRecognised);
        return;
    }
    int identified = 0;
    QString message;
    // An opened card is not enough: it must also have been identified, otherwise the text from
    // openCard is shown.
    if (window.openCard(&identified, message) && identified) {
        window.postToSelf(WebDeskEvent::cardRecognised);
        return;
    }
    ANotifier::information(&window, tr("Information"), message);
    window.postToSelf(WebDeskEvent::cardNotRecognised);
}

void TCardFlows::initiateLogin(int timeout) {
    window.setToolbarMode(WebDeskToolbar::pageToFinish);
    bool known = false;
    int length = 0;
    window.getPINLength(known, length);
    window.fPINRequest->setData(known, length, tr("Authentifizierung über Digitale Signatur"),
                                tr("Geben Sie Ihre PIN ein"), timeout);
    window.widgetStack->setCurrentWidget(window.fPINRequest);
}

void TCardFlows::enablePINChange() {
    window.setToolbarMode(WebDeskToolbar::pageToFinish);
    bool known = false;
    int length = 0;
    window.getPINLength(known, length);
    window.fPINChange->prepare(known, length, QString());
    window.widgetStack->setCurrentWidget(window.fPINChange);
    window.processPendingEvents();
    // openCard stores length 0 when the card does not tell its PIN length; event 0 then follows
    // once the page is up.
    if (length == 0)
        window.postToSelf(0);
}

void TCardFlows::doPINChange() {
    QString message;
    int result = 0;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    std::map<std::string, std::string> data;
    window.fPINChange->getData(data);
    const auto oldPin = data.find("OLDPIN");
    const auto newPin = data.find("NEWPIN");
    // Without both entries the card is not touched, so no PIN try is spent.
    if (oldPin == data.end() || newPin == data.end()) {
        message = tr("Interner Fehler");
    } else {
        int code = 0;
        result = window.changePIN(code, message, oldPin->second, newPin->second);
        // The logon and cardInfo take the PIN from this page, so it must hold the new one from now
        // on; the old one would cost a try.
        if (result)
            window.fPINRequest->setPin(stringToQString(newPin->second));
    }
    // Wipes the values in the map itself, on the failure paths too; changePIN wipes only its own
    // copies.
    for (auto& [key, value] : data)
        wipe(value);
    QApplication::restoreOverrideCursor();
    window.processPendingEvents();
    if (!result) {
        if (message.isEmpty())
            message = tr("Die PIN Änderung ist fehlgeschlagen");
        ANotifier::information(&window, tr("Information"), message);
        window.postToSelf(WebDeskEvent::stepFailed);
        return;
    }
    ANotifier::information(&window, tr("Information"), tr("Die PIN Änderung war erfolgreich"));
    window.postToSelf(WebDeskEvent::stepDone);
}

// Reports like FWebDesk::signIt: code 3 for success, 13 for failure, with a message for the user.
// Both PINs come by value and are wiped at the single exit.
int TCardFlows::changePIN(int& code, QString& message, std::string oldPin, std::string newPin) {
    message.clear();
    code = 0;
    int result = 0;
    if (!window.card) {
        message = tr("Die Karte ist nicht erkannt worden.");
        code = 13;
    } else if (!window.card->open()) {
        message = tr("Es kann keine Verbindung zur Karte hergestellt werden.");
        code = 13;
        window.card->close();
    } else {
        int known = 0;
        int triesLeft = 0;
        result = window.card->changePIN(known, triesLeft, oldPin, newPin, std::string());
        if (result) {
            code = 3;
        } else {
            code = 13;
            // triesLeft is used only when the state is known: 0 means blocked, while 1 gives a
            // text ending in "1".
            if (!known)
                message = tr("Die PIN ist falsch");
            else if (triesLeft == 0)
                message = tr("Die PIN ist nach mehrmaliger Fehleingabe gesperrt");
            else
                message =
                    tr("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ") +
                    QString::number(triesLeft);
        }
        window.card->close();
    }
    wipe(oldPin);
    wipe(newPin);
    return result;
}

void TCardFlows::cardInfo() {
    window.setToolbarMode(WebDeskToolbar::pageToFinish);
    bool shown = false;
    if (window.card && window.card->open()) {
        QString pin = window.fPINRequest->getPin();
        window.fCardInfo->doInit(qstringToString(pin), window.card);
        wipe(pin);
        window.widgetStack->setCurrentWidget(window.fCardInfo);
        shown = true;
    }
    // Also closes after a failed open; only a missing card object is skipped.
    if (window.card)
        window.card->close();
    window.processPendingEvents();
    if (!shown)
        window.postToSelf(cardInfoFailed);
}

void TCardFlows::applyBrowserMenueMode() {
    if (!window.fDefaultWebScreen)
        return;
    BrowserMenueMode mode;
    window.fDefaultWebScreen->getBrowserMenueMode(mode);
    const std::map<std::string, QToolButton*> buttons = {
        {"home", window.tbHome}, {"back", window.tbBack},      {"forward", window.tbForward},
        {"stop", window.tbStop}, {"close", window.tbCloseTab},
    };
    // Only buttons named in mode change. One that mode leaves out keeps its state, and an unknown
    // key or a missing button is passed over.
    for (const auto& [key, enabled] : mode) {
        const auto button = buttons.find(key);
        if (button != buttons.end() && button->second)
            button->second->setEnabled(enabled);
    }
}
