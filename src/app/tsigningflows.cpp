/*
 * Takes a signature request from the gui server to the card and back, and replaces the connector
 * when a logon or renewal brings a new session. enableSignature checks a request, shows it on the
 * signing page and keeps its bytes in signatureData. doSign then reads the PIN from that page, has
 * those bytes signed by way of signIt and hands the answer to the connector, after which
 * endSignature drops the bytes. Outcomes are reported as events posted to the window, and answers
 * go out through window.guiConnector, which may be null.
 */
#include "tsigningflows.h"

#include "fwebdesk.h"

#include "acryptocard.h"
#include "anotifier.h"
#include "fdefaultwebscreen.h"
#include "finfo.h"
#include "fsignit.h"
#include "pxcrypto.h"
#include "pxtoolbox.h"
#include "pxwipe.h"
#include "tguianswerdocument.h"
#include "tguiconnector.h"
#include "tguirequestdocument.h"
#include "tsessiondocuments.h"
#include "twipeguard.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QStackedWidget>
#include <QThread>

// The logged-in mode, renewal of the authentication and the signing flows.

namespace {
// The Base64 lines of the signed document in an answer carry this many bytes each.
constexpr int answerLineBytes = 48;
// How long a connector that is to be replaced may take to write the answer it was handed.
constexpr int answerFlushMs = 5000;

// The size is passed explicitly, so a NUL byte inside the text does not end the result early.
// Characters outside Latin-1 do not survive the conversion.
std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A renewal hands its answer to the connector just before the renewed logon replaces it: the
// answer goes out first, or the gui server would wait for it in vain.
void letAnswerGoOut(TGUIConnector& connector) {
    // The wait blocks the calling thread in steps of 2 ms. It returns at once when no answer is
    // pending, and after the deadline the caller goes on even if the answer is still there.
    const QDeadlineTimer deadline(answerFlushMs);
    while (connector.getState() == TGUIConnector::answerReady && !deadline.hasExpired())
        QThread::msleep(2);
}

// A missing element yields a null QDomElement, whose text is empty, so a document without a
// session gives an empty id rather than an error.
QString sessionId(const QDomDocument& session) {
    return session.documentElement().firstChildElement(QStringLiteral("id")).text();
}

QString sessionTimestamp(const QDomDocument& session) {
    return session.documentElement().firstChildElement(QStringLiteral("timestamp")).text();
}
} // namespace

std::string TSigningFlows::errorAnswer(TGUIAnswerDocument::Error error) {
    const TGUIAnswerDocument::ErrorText text = TGUIAnswerDocument::errorText(error);
    return window.makeErrorResponse(text.number, text.message);
}

// Must work with no request open as well, because activateLoggedInMode calls it on every run; the
// page may not exist yet.
void TSigningFlows::endSignature() {
    if (window.fSignIt)
        window.fSignIt->reset();
    wipeAndRelease(signatureData);
}

// Becomes true when enableSignature accepts a request and false again with endSignature.
bool TSigningFlows::holdsDocument() const {
    return !signatureData.empty();
}

void TSigningFlows::activateLoggedInMode(WebDeskLoggedIn::Mode mode) {
    // Every road back from the signing page leads here.
    endSignature();
    // Only a new session needs a new connector; the other modes keep the present one and just
    // return to the web screen.
    if (mode == WebDeskLoggedIn::afterLogon || mode == WebDeskLoggedIn::afterRenewal) {
        int present = 0;
        QDomDocument session;
        QDomDocument user;
        window.getSessionData(present, session);
        window.getUserData(present, user);
        const QString sessionIdText = sessionId(session);
        const QString userId = TSessionDocuments::userId(user);
        if (window.fDefaultWebScreen)
            window.fDefaultWebScreen->setUserData(userId, sessionIdText, 1);
        // Session "A1" and user "77" give "A1_77". The connector receives this at construction, so
        // a changed session id means building a new one.
        const std::string parole = latin1(sessionIdText + QLatin1Char('_') + userId);

        QString host;
        int port = 0;
        int guiServerMode = 0;
        window.getGuiServer(host, port, guiServerMode);
        if (window.guiConnector) {
            window.guiConnector->setActivity(GuiConnectorActivity::closingSeconds);
            letAnswerGoOut(*window.guiConnector);
            window.guiConnector->stop();
            delete window.guiConnector;
            window.guiConnector = nullptr;
        }
        // Started only when a trusted page asks for the gui server (startGuiConnector).
        window.guiConnector = new TGUIConnector(&window, latin1(host), port, guiServerMode, parole);
    }
    // Only a logon runs doInit; a renewal or a return from the signing page shows the screen
    // without setting it up again.
    if (mode == WebDeskLoggedIn::afterLogon && window.fDefaultWebScreen)
        window.fDefaultWebScreen->doInit(window.getMaxTabs(), window.maintenanceCardCheck());
    window.setToolbarMode(WebDeskToolbar::loggedOn);
    if (window.fDefaultWebScreen)
        window.widgetStack->setCurrentWidget(window.fDefaultWebScreen);
}

void TSigningFlows::renewAuthentication() {
    // Every run of the logon sets the value again; a run that ended early leaves no success.
    window.setAuthenticated(0);
    // The outcome is read back through the window's value, and only exactly 1 counts as success.
    window.doAuthentication(false);
    int authenticatedNow = 0;
    window.getAuthenticated(authenticatedNow);

    std::string answer;
    if (authenticatedNow == 1) {
        int present = 0;
        QDomDocument session;
        QDomDocument user;
        window.getSessionData(present, session);
        window.getUserData(present, user);
        answer = TGUIAnswerDocument::renewal(sessionTimestamp(session), sessionId(session),
                                             TSessionDocuments::userId(user));
    } else {
        answer = errorAnswer(TGUIAnswerDocument::authenticationFailed);
    }
    // The answer has to be set before the event is posted: after a renewal activateLoggedInMode
    // deletes this connector, and it waits only for an answer that is already there. Without a
    // connector the answer is dropped, but the event is still posted.
    if (window.guiConnector) {
        window.guiConnector->setResponse(answer);
        window.guiConnector->setActivity(GuiConnectorActivity::closingSeconds);
    }
    window.processPendingEvents();
    window.postToSelf(authenticatedNow == 1 ? WebDeskEvent::logonSucceeded
                                            : WebDeskEvent::logonFailed);
}

void TSigningFlows::enableSignature(const std::string& bufferToSign, int timeout) {
    enableSignature(TGUIRequestDocument(bufferToSign), timeout);
}

void TSigningFlows::enableSignature(const TGUIRequestDocument& request, int timeout) {
    const QString abort = tr("Der Vorgang wird abgebrochen.");
    window.setToolbarMode(WebDeskToolbar::pageToFinish);
    bool known = false;
    int length = 0;
    window.getPINLength(known, length);

    std::string data;
    // Stays empty only for a usable request, so it doubles as the failure flag after the switch.
    QString message;
    switch (request.signatureData(data)) {
    case TGUIRequestDocument::ok:
        break;
    case TGUIRequestDocument::empty:
        message = tr("Ungültige Signaturanfrage: \nKeine Daten übergeben.\n") + abort;
        break;
    case TGUIRequestDocument::notBase64:
        message =
            tr("Ungültige Signaturanfrage: \nDaten wurden in ungültigem Format übergeben.\n") +
            abort;
        break;
    default:
        message = tr("Ungültige Signaturanfrage: \nFehlerhafte Daten übergeben.\n") + abort;
        break;
    }
    if (!message.isEmpty()) {
        // A refused request also ends an earlier one that is still held, and does so before the
        // message is shown.
        endSignature();
        window.processPendingEvents();
        ANotifier::information(&window, tr("Fehler"), message);
        window.postToSelf(WebDeskEvent::stepFailed);
        return;
    }
    // Latin-1 maps each byte to one character, so no byte value fails: 0xE4 shows as "ä". The
    // explicit size keeps NUL bytes from cutting the text.
    window.fSignIt->setData(known, length, QString::fromLatin1(data.data(), qsizetype(data.size())),
                            QString(), timeout);
    // Moved only after the page has been given its text, since that call still reads data. The
    // signature is made over these bytes, not over what the page shows.
    signatureData = std::move(data);
    window.widgetStack->setCurrentWidget(window.fSignIt);
    window.processPendingEvents();
}

void TSigningFlows::doSign() {
    // Becomes 1 once an answer has been given to the connector, error answers included, so a
    // refused PIN also ends in stepDone. It stays 0 only when there is no connector.
    int result = 0;
    QString message;
    bool waitCursor = false;
    if (window.guiConnector) {
        int present = 0;
        QDomDocument user;
        window.getUserData(present, user);
        const QString serial = user.documentElement()
                                   .firstChildElement(QStringLiteral("certificate"))
                                   .firstChildElement(QStringLiteral("serialnumber"))
                                   .text();
        // An element missing at any level of the path also ends here, before the PIN is read or
        // the card is used.
        if (serial.isEmpty()) {
            window.guiConnector->setResponse(errorAnswer(TGUIAnswerDocument::noCertificate));
        } else {
            QString pin;
            QString title;
            window.fSignIt->getData(pin, title);
            std::string pinBytes = latin1(pin);
            wipe(pin);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            waitCursor = true;
            int code = 0;
            std::string signature;
            const int signedOk = window.signIt(code, message, signature, pinBytes, signatureData);
            // signIt takes the PIN by value and wipes its own copy; this one and the page's text
            // wiped above are separate copies.
            wipe(pinBytes);
            if (!signedOk) {
                window.guiConnector->setResponse(errorAnswer(TGUIAnswerDocument::signatureFailed));
            } else {
                window.setToolbarMode(WebDeskToolbar::pageToFinish);
                std::string lines;
                // Each full line holds 48 bytes as 64 characters. A document of 100 bytes gives
                // lines of 64, 64 and 8 characters, for 48, 48 and 4 bytes.
                encodeBase64Lines(lines, signatureData, answerLineBytes);
                window.guiConnector->setResponse(
                    TGUIAnswerDocument::signature(lines, signature, serial));
                // The Base64 lines are the document in another form, so they are wiped as soon as
                // the answer is built.
                wipe(lines);
                window.fInfo->doInit(
                    tr("Digitale Signatur"),
                    tr("Die signierten Daten wurden an den Server gesandt\nBitte "
                       "gedulden Sie sich, der Vorgang kann einen Augenblick dauern"));
                window.widgetStack->setCurrentWidget(window.fInfo);
            }
        }
        window.guiConnector->setActivity(GuiConnectorActivity::closingSeconds);
        result = 1;
    }
    // Has to follow both the signing and the encoding, which read signatureData.
    endSignature();
    // Qt stacks override cursors, so the restore must match the one set above and is skipped when
    // none was set.
    if (waitCursor)
        QApplication::restoreOverrideCursor();
    window.processPendingEvents();
    if (result == 1) {
        window.postToSelf(WebDeskEvent::stepDone);
        return;
    }
    if (message.isEmpty())
        message = tr("Die Signatur konnte nicht durchgeführt werden");
    ANotifier::information(&window, tr("Information"), message);
    window.postToSelf(WebDeskEvent::signedWithoutConnector);
}

// Opens the card, verifies the PIN, signs and closes again, so each signature needs its own PIN
// check. A nonzero return means signed, with code 3 and an empty message; every failure returns 0
// with code 13 and a text for the user.
int TSigningFlows::signIt(int& code, QString& message, std::string& signature, std::string pin,
                          std::string data) {
    message.clear();
    code = 0;
    // This copy of the document is wiped on every return that does not sign it (no card, a
    // refused PIN); signing moves it on.
    const TWipeGuard wipeData(data);
    if (!window.card) {
        message = tr("Die Karte ist nicht erkannt worden.");
        code = 13;
        wipe(pin);
        return 0;
    }
    if (!window.card->open()) {
        message = tr("Es kann keine Verbindung zur Karte hergestellt werden.");
        code = 13;
        window.card->close();
        wipe(pin);
        return 0;
    }
    int stateKnown = 0;
    int triesLeft = 0;
    const int verified = window.card->verifyPIN(stateKnown, triesLeft, pin, "");
    wipe(pin);
    if (!verified) {
        // A known state with 0 tries left means the PIN is blocked; with 2 left the text ends in
        // "2". When the state is unknown, no count is claimed.
        if (stateKnown && triesLeft == 0)
            message = tr("Ihre PIN ist nach mehrmaliger Fehleingabe gesperrt");
        else if (stateKnown)
            message = tr("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ") +
                      QString::number(triesLeft);
        else
            message = tr("Die PIN ist falsch");
        code = 13;
        window.card->close();
        return 0;
    }
    // The bytes move into binToHex and their hex digits through calculateSHA1Hex into hexToBin:
    // those two wipe them, and nothing of either is left here.
    const int result =
        window.card->performSign(calculateSHA1Hex(binToHex(std::move(data))), signature, 0);
    // The card was given the SHA-1 digest of the document as hex digits, 40 for its 20 bytes, not
    // the document itself.
    if (result) {
        code = 3;
    } else {
        message = tr("Signatur fehlgeschlagen");
        code = 13;
    }
    window.card->close();
    return result;
}
