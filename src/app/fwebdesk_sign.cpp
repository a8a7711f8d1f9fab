/*
 * Switches the window to its logged-in mode, renews the logon on request and answers signature
 * requests that reach it through guiConnector. A signature takes two steps: enableSignature
 * decodes the request, keeps the bytes in signatureData and shows the PIN page; doSign later takes
 * the PIN from that page, lets signIt work the card and hands the answer to the connector.
 * signatureData is the only link between the two steps, so enableSignature has to come first. Both
 * signing steps and the renewal report their outcome as events the window posts to itself.
 */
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

// The size is passed along, so a zero byte inside the text does not cut the result short.
std::string latin1(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// A renewal hands its answer to the connector just before the renewed logon replaces it: the
// answer goes out first, or the gui server would wait for it in vain.
void letAnswerGoOut(TGUIConnector& connector) {
    // The loop sleeps without running events, so the state has to change from another thread. A
    // connector in any other state is not waited for at all, and after 5000 ms the caller goes on
    // regardless.
    const QDeadlineTimer deadline(answerFlushMs);
    while (connector.getState() == TGUIConnector::answerReady && !deadline.hasExpired())
        QThread::msleep(2);
}

// A session document without the element gives an empty string, since a null element has empty
// text.
QString sessionId(const QDomDocument& session) {
    return session.documentElement().firstChildElement(QStringLiteral("id")).text();
}

QString sessionTimestamp(const QDomDocument& session) {
    return session.documentElement().firstChildElement(QStringLiteral("timestamp")).text();
}
} // namespace

std::string FWebDesk::errorAnswer(TGUIAnswerDocument::Error error) {
    const TGUIAnswerDocument::ErrorText text = TGUIAnswerDocument::errorText(error);
    return makeErrorResponse(text.number, text.message);
}

// Modes 0 and 2 hand the user to the web screen and replace the connector, mode 0 also initialises
// the web screen again, and any other value just sets the toolbar and brings the web screen to the
// front.
void FWebDesk::activateLoggedInMode(int mode) {
    if (mode == 0 || mode == 2) {
        int present = 0;
        QDomDocument session;
        QDomDocument user;
        getSessionData(present, session);
        getUserData(present, user);
        const QString sessionIdText = sessionId(session);
        const QString userId = TSessionDocuments::userId(user);
        if (fDefaultWebScreen)
            fDefaultWebScreen->setUserData(userId, sessionIdText, 1);
        // Session id and user id joined by an underscore: session "17" and user "ab" give "17_ab".
        // The new connector is built with it, so a changed session needs a new connector.
        const std::string parole = latin1(sessionIdText + QLatin1Char('_') + userId);

        QString host;
        int port = 0;
        int guiServerMode = 0;
        getGuiServer(host, port, guiServerMode);
        // The order matters: the pending answer gets its time first, then the connector is
        // stopped, and only then deleted. The pointer is reset before the new connector is made.
        if (guiConnector) {
            guiConnector->setActivity(1);
            letAnswerGoOut(*guiConnector);
            guiConnector->stop();
            delete guiConnector;
            guiConnector = nullptr;
        }
        // Started only when a trusted page asks for the gui server (startGuiConnector).
        guiConnector = new TGUIConnector(this, latin1(host), port, guiServerMode, parole);
    }
    if (mode == 0 && fDefaultWebScreen)
        fDefaultWebScreen->doInit(getMaxTabs(), maintenanceCardCheck());
    setToolbarMode(2);
    if (fDefaultWebScreen)
        widgetStack->setCurrentWidget(fDefaultWebScreen);
}

// Runs the logon again for a waiting gui server. The logon is told not to post its own event,
// because the answer must be in the connector before the event that follows a logon goes out.
void FWebDesk::renewAuthentication() {
    // Every run of the logon sets the value again; a run that ended early leaves no success.
    setAuthenticated(0);
    doAuthentication(false);
    // doAuthentication returns nothing, so its outcome is read back from the flag that was reset
    // above.
    int authenticatedNow = 0;
    getAuthenticated(authenticatedNow);

    std::string answer;
    if (authenticatedNow == 1) {
        int present = 0;
        QDomDocument session;
        QDomDocument user;
        getSessionData(present, session);
        getUserData(present, user);
        answer = TGUIAnswerDocument::renewal(sessionTimestamp(session), sessionId(session),
                                             TSessionDocuments::userId(user));
    } else {
        answer = errorAnswer(TGUIAnswerDocument::authenticationFailed);
    }
    // The answer is set before the activity changes, the same order as in doSign.
    if (guiConnector) {
        guiConnector->setResponse(answer);
        guiConnector->setActivity(1);
    }
    processPendingEvents();
    postToSelf(authenticatedNow == 1 ? WebDeskEvent::logonSucceeded : WebDeskEvent::logonFailed);
}

void FWebDesk::enableSignature(const std::string& bufferToSign, int timeout) {
    enableSignature(TGUIRequestDocument(bufferToSign), timeout);
}

// Checks the request and either opens the PIN page for it or reports why it cannot be signed. An
// empty message after the switch means the data was accepted.
void FWebDesk::enableSignature(const TGUIRequestDocument& request, int timeout) {
    const QString abort = tr("Der Vorgang wird abgebrochen.");
    setToolbarMode(3);
    bool known = false;
    int length = 0;
    getPINLength(known, length);

    std::string data;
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
        // Drops what an earlier request may have left, so that a later doSign cannot sign data
        // that does not belong to this request.
        signatureData.clear();
        processPendingEvents();
        ANotifier::information(this, tr("Fehler"), message);
        postToSelf(WebDeskEvent::stepFailed);
        return;
    }
    signatureData = data;
    // fromLatin1 with an explicit size turns each byte into one character, so binary data reaches
    // the page in full length. What gets signed is signatureData, not this text.
    fSignIt->setData(known, length, QString::fromLatin1(data.data(), qsizetype(data.size())),
                     QString(), timeout);
    widgetStack->setCurrentWidget(fSignIt);
    processPendingEvents();
}

// With a connector the step counts as done even when signing fails, because the failure travels to
// the gui server as an error answer. Only without a connector is the user told here.
void FWebDesk::doSign() {
    int result = 0;
    QString message;
    bool waitCursor = false;
    if (guiConnector) {
        int present = 0;
        QDomDocument user;
        getUserData(present, user);
        const QString serial = user.documentElement()
                                   .firstChildElement(QStringLiteral("certificate"))
                                   .firstChildElement(QStringLiteral("serialnumber"))
                                   .text();
        // Without a serial number the answer could not name the certificate, so neither the PIN
        // page nor the card is touched.
        if (serial.isEmpty()) {
            guiConnector->setResponse(errorAnswer(TGUIAnswerDocument::noCertificate));
        } else {
            QString pin;
            QString title;
            fSignIt->getData(pin, title);
            // The PIN exists here in two forms, and each is wiped as soon as it has served: the
            // text after conversion, the bytes after signIt, which wipes its own copy itself.
            std::string pinBytes = latin1(pin);
            wipe(pin);
            QApplication::setOverrideCursor(Qt::WaitCursor);
            waitCursor = true;
            int code = 0;
            std::string signature;
            const int signedOk = signIt(code, message, signature, pinBytes, signatureData);
            wipe(pinBytes);
            if (!signedOk) {
                guiConnector->setResponse(errorAnswer(TGUIAnswerDocument::signatureFailed));
            } else {
                setToolbarMode(3);
                std::string lines;
                // 48 bytes make 64 Base64 characters, so 100 bytes of data fill two lines of 64
                // characters and a last one of 8.
                encodeBase64Lines(lines, signatureData, answerLineBytes);
                guiConnector->setResponse(TGUIAnswerDocument::signature(lines, signature, serial));
                fInfo->doInit(tr("Digitale Signatur"),
                              tr("Die signierten Daten wurden an den Server gesandt\nBitte "
                                 "gedulden Sie sich, der Vorgang kann einen Augenblick dauern"));
                widgetStack->setCurrentWidget(fInfo);
            }
        }
        guiConnector->setActivity(1);
        result = 1;
    }
    // Cleared on both paths, so one request is signed at most once.
    signatureData.clear();
    if (waitCursor)
        QApplication::restoreOverrideCursor();
    processPendingEvents();
    if (result == 1) {
        postToSelf(WebDeskEvent::stepDone);
        return;
    }
    if (message.isEmpty())
        message = tr("Die Signatur konnte nicht durchgeführt werden");
    ANotifier::information(this, tr("Information"), message);
    postToSelf(WebDeskEvent::signedWithoutConnector);
}

// Returns the card's result, with code 3 for success and 13 for each failure; message stays empty
// on success. The pin parameter is a copy, and each path wipes it before returning.
int FWebDesk::signIt(int& code, QString& message, std::string& signature, std::string pin,
                     std::string data) {
    message.clear();
    code = 0;
    if (!card) {
        message = tr("Die Karte ist nicht erkannt worden.");
        code = 13;
        wipe(pin);
        return 0;
    }
    if (!card->open()) {
        message = tr("Es kann keine Verbindung zur Karte hergestellt werden.");
        code = 13;
        card->close();
        wipe(pin);
        return 0;
    }
    // triesLeft counts only when stateKnown is set. Known with 0 left means the PIN is blocked,
    // known with 2 left ends the message in "2", and an unknown state gives the plain text without
    // a number.
    int stateKnown = 0;
    int triesLeft = 0;
    const int verified = card->verifyPIN(stateKnown, triesLeft, pin, "");
    wipe(pin);
    if (!verified) {
        if (stateKnown && triesLeft == 0)
            message = tr("Ihre PIN ist nach mehrmaliger Fehleingabe gesperrt");
        else if (stateKnown)
            message = tr("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ") +
                      QString::number(triesLeft);
        else
            message = tr("Die PIN ist falsch");
        code = 13;
        card->close();
        return 0;
    }
    // The data is turned into hex text before it goes to calculateSHA1Hex; performSign receives
    // that function's result and fills signature.
    const int result = card->performSign(calculateSHA1Hex(binToHex(data)), signature, 0);
    if (result) {
        code = 3;
    } else {
        message = tr("Signatur fehlgeschlagen");
        code = 13;
    }
    // Reached after a good and a failed signature alike, so the card does not stay open.
    card->close();
    return result;
}
