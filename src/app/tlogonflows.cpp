/*
 * Logs the user on at the portal, ends sessions and keeps the list of applications the portal
 * sends. A logon runs a signed challenge exchange over a connection, reads the answer and spreads
 * it over the window: applications and portal address first, then user data, session data and the
 * gui server. logOff and finishSession take the same data away again, cleansing the session key
 * and the PINs before the documents that hold them are dropped. Blocking work runs in the calling
 * thread, so pages are painted beforehand by processing pending events.
 */
#include "tlogonflows.h"

#include "fwebdesk.h"

#include "anotifier.h"
#include "fdefaultwebscreen.h"
#include "finfo.h"
#include "fpinrequest.h"
#include "fsignit.h"
#include "pxtoolbox.h"
#include "pxtrace.h"
#include "pxwipe.h"
#include "tconnection.h"
#include "tcrsessionid1.h"
#include "tguiconnector.h"
#include "thttpanalyzer.h"
#include "tlogoffthread.h"
#include "tnettools.h"
#include "tpxuserevent.h"
#include "tsessiondocuments.h"
#include "tshelf.h"
#include "webdeskevents.h"

#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QStackedWidget>
#include <QUrl>

#include <openssl/crypto.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

// Authentication against the portal, the logoff flows and the portal's application list.

namespace {

// The portal has not heard that the user left, so the session stays open there until it
// expires: say so.
void traceLogoffFailure(int line, const std::string& portal, const std::string& reason) {
    pxTraceLine("tlogonflows", line, "logoff to " + portal + " failed: " + reason);
}

} // namespace

QString TLogonFlows::challengeFailureText(int errorNo, const std::string& description) {
    // The numbers are those the session-id client reports, so each message names the part
    // that really failed: the reader, the card, the signature or the connection.
    if (errorNo == 101) {
        // The description carries the number of tries left: "2" gives a text ending in "2", and an
        // empty one leaves the number out.
        if (description.empty())
            return tr("Die PIN ist falsch");
        return tr("Die PIN ist falsch.\nVerbleibende Versuche bis die PIN gesperrt wird: ") +
               QString::fromStdString(description);
    }
    // QT_TR_NOOP only marks the texts for translation. The translation happens at the lookup
    // below, so the static table does not freeze the language of its first use.
    static const std::pair<int, const char*> table[] = {
        {100, QT_TR_NOOP("\nDie PIN ist nach mehrmaliger Fehleingabe gesperrt")},
        {2, QT_TR_NOOP("\nFehler beim Zugriff auf den Kartenleser")},
        {1, QT_TR_NOOP("\nFehler beim Zugriff auf die Karte")},
        {4, QT_TR_NOOP("\nFehler beim Lesen der Kartendaten")},
        {12, QT_TR_NOOP("\nFehler während des Signiervorgangs")},
        {40, QT_TR_NOOP("\nFehler während des Signiervorgangs")},
        {17, QT_TR_NOOP("\nFehler bei der Serververbindung")},
        {20, QT_TR_NOOP("\nFehler bei der Serververbindung")},
        {50, QT_TR_NOOP("\nFehler bei der Serververbindung")},
        {55, QT_TR_NOOP("\nFehler bei der Serververbindung")},
        {150, QT_TR_NOOP("\nFehler bei der Serververbindung")},
        {139, QT_TR_NOOP("\nFehler bei der Kommunikation mit der Datenbank \nVersuchen Sie es "
                         "(später) noch einmal")},
        {140, QT_TR_NOOP("\nFehler bei der Verbindung zur PKI  \nVersuchen Sie es (später) noch "
                         "einmal")},
        {141, QT_TR_NOOP("\nFehler bei der Kommunikation zum Server (Webservice reagiert nicht)  "
                         "\nVersuchen Sie es später noch einmal")},
        {181, QT_TR_NOOP("\nSignatur ungültig")},
        {182, QT_TR_NOOP("\nDas Zertifikat ist gesperrt")},
        {184, QT_TR_NOOP("\nDas Zertifikat ist ungültig\noder dem Server nicht bekannt")},
    };
    for (const auto& [number, text] : table)
        if (number == errorNo)
            return tr(text);
    // Numbers without an entry, such as 3, end here with the general text.
    return tr("Ein Fehler ist aufgetreten\nDer Vorgang wird abgebrochen");
}

// Either page may not exist yet, so each is checked. The signing page has its PIN replaced by an
// empty one.
void TLogonFlows::wipePins() {
    if (window.fPINRequest)
        window.fPINRequest->wipePin();
    if (window.fSignIt)
        window.fSignIt->setPin(QString());
}

// Has to run before the session document is replaced or cleared, because afterwards the buffer
// with the key can no longer be reached from here. Both doAuthentication and the logoff paths keep
// to that order.
void TLogonFlows::wipeSessionKey() {
    if (!window.sessionDataPresent)
        return;
    // If an element is missing, the chain yields null nodes and finally an empty text, so nothing
    // is written.
    const QDomText text = window.sessionData.documentElement()
                              .firstChildElement(QStringLiteral("key"))
                              .firstChild()
                              .toText();
    // This string shares its buffer with the text node. constData is used below because data() on
    // a shared string would first make a copy, and only that copy would be cleansed. The length is
    // in bytes: 32 characters of two bytes each make 64.
    const QString key = text.data();
    // Every copy of the document shares this one buffer; writing it in place reaches them all.
    // Text from static storage (never a key drawn at run time) is left alone.
    if (!key.isEmpty() && key.data_ptr().isMutable())
        OPENSSL_cleanse(const_cast<QChar*>(key.constData()),
                        static_cast<std::size_t>(key.size()) * sizeof(QChar));
}

// Runs one complete logon with the PIN from the PIN page. The outcome is left in the window's
// logged-in and authenticated flags; the event is posted only if doPostEvent is set, so that
// renewAuthentication can place its answer first.
void TLogonFlows::doAuthentication(bool doPostEvent) {
    QString host;
    int port = 0;
    int mode = 0;
    window.getPortalServer(host, port, mode);
    std::string pin;
    window.fPINRequest->getPin(pin);

    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    window.fInfo->doInit(
        tr("Authentifizierung"),
        tr("Verbindung wird aufgebaut...\nDer Vorgang kann einen Augenblick dauern"));
    window.widgetStack->setCurrentWidget(window.fInfo);
    // Lets the waiting page paint before connect blocks the thread.
    window.processPendingEvents();

    int result = 0;
    QString message;
    std::string response;
    std::string sessionKey;
    std::map<std::string, std::string> certData;
    TConnection connection;
    // A portal that does not answer ends the logon with its message within this bound. The
    // card's work between the two exchanges counts against it too; the slowest cards sign
    // within a few seconds, which leaves a slow portal room.
    connection.setDeadline(portalLogonDeadlineMs);
    TShelf shelf;
    TCRSessionID1 client;

    // Each step either fails with its message or leads to the next; the closing steps below
    // run on every path.
    [&] {
        if (!connection.connect(qstringToString(host), port, mode, 3)) {
            message = tr("Verbindung zum Portalserver fehlgeschlagen");
            return;
        }
        window.fInfo->doInit(
            tr("Authentifizierung"),
            tr("Verbindungsaufbau zum Server erfolgreich\nAuthentifizierungsdaten werden "
               "signiert ..."));
        window.processPendingEvents();

        // The exchange gets its settings through the shelf, so the reader name must be in it
        // before doChallengeResponse runs.
        shelf.setEntry("config.smartcard.ReaderName", qstringToString(window.getReaderName()), 1);
        if (!client.doChallengeResponse(response, sessionKey, certData, &connection, &shelf, pin)) {
            // The client keeps the details of its last error. For a wrong PIN the description
            // holds the remaining tries, which challengeFailureText puts into the message.
            std::string location, errorMessage, description;
            int errorNo = 0;
            client.getLastError(location, errorNo, errorMessage, description);
            message = challengeFailureText(errorNo, description);
            if (window.fDefaultWebScreen)
                window.fDefaultWebScreen->setStartPage(window.getStartPageURL());
            return;
        }

        // The certificate data must hold all eight entries before anything from the answer is
        // stored in the window; one missing entry ends the logon.
        std::vector<std::string> missing;
        getMissingKeys(certData,
                       {"SUBJECTID", "SUBJECTVNAME", "SUBJECTNAME", "CERTSERIALNUMBER", "CERTTYPE",
                        "CARDSN", "CARDISBLOCKED", "CERTISBLOCKED"},
                       missing, 1);
        if (!missing.empty()) {
            message = tr("Authentifizierung fehlgeschlagen\nFehlerhafte Antwort des Servers");
            return;
        }
        std::map<std::string, std::string> upper;
        mapKeysToUpper(certData, upper);
        for (const auto& [key, value] : upper)
            std::cout << key << " : " << value << '\n';
        std::cout.flush();

        QDomDocument answer;
        if (!TSessionDocuments::readAnswer(answer, response)) {
            message = tr("Ein Fehler ist aufgetreten\nDer Vorgang wird abgebrochen");
            return;
        }
        const QString sessionId =
            TSessionDocuments::answerText(answer, {"response", "data", "sessionid"});
        const QString userId =
            TSessionDocuments::answerText(answer, {"response", "data", "subjectid"});
        const QDomNode applicationsNode = TSessionDocuments::applications(answer);
        // Must come before getPortalURL is used below, since parseApplications takes the portal
        // address from the list's "startseite" entry.
        window.parseApplications(applicationsNode);

        if (window.fDefaultWebScreen) {
            const int trusted = window.fDefaultWebScreen->setTrustedApplications(applicationsNode);
            window.fDefaultWebScreen->setStartPage(window.getPortalURL());
            // A result of 0 ends the logon before user data, session data and gui server are set.
            if (trusted == 0) {
                message = tr("Die Liste der vertrauenswürdigen Applikationen ist fehlerhaft.\nDer "
                             "Vorgang wird abgebrochen");
                return;
            }
            window.fDefaultWebScreen->setUserData(userId, sessionId, 1);
            window.getPortalServer(host, port, mode);
            window.fDefaultWebScreen->setServerInfo(host, port, mode);
        }

        window.setUserData(TSessionDocuments::userData(answer, certData));
        // The old key is cleansed while the window still holds the old session document; after
        // setSessionData it would be out of reach.
        wipeSessionKey();
        window.setSessionData(TSessionDocuments::sessionData(answer, sessionKey));
        QString guiHost;
        int guiPort = 0;
        int guiMode = 1;
        TSessionDocuments::guiServer(answer, guiHost, guiPort, guiMode);
        window.setGuiServer(guiHost, guiPort, guiMode);
        // Only a run through all steps gets here; each early return leaves result at 0 with its
        // message set.
        result = 1;
    }();
    // Outside the lambda, so the local PIN and key are wiped after a failed logon as well.
    wipe(pin);
    wipe(sessionKey);

    if (window.fDefaultWebScreen)
        window.widgetStack->setCurrentWidget(window.fDefaultWebScreen);
    // The wait cursor goes before the failure message opens, so the user does not meet a dialog
    // under it.
    QApplication::restoreOverrideCursor();
    window.processPendingEvents();
    if (result) {
        window.setLoggedIn(true);
        // renewAuthentication reads this flag back, as the method itself returns nothing.
        window.setAuthenticated(1);
    } else {
        window.setLoggedIn(false);
        window.setAuthenticated(0);
        window.clearUserData();
        ANotifier::information(&window, tr("Information"), message);
    }
    if (doPostEvent)
        window.postToSelf(result ? WebDeskEvent::logonSucceeded : WebDeskEvent::logonFailed);
}

// Ends the session in the window and, for atPortal, at the portal first. The user's data, keys,
// PINs and applications are cleared in each mode; the mode decides what happens to the page, the
// toolbar and the connector afterwards.
void TLogonFlows::logOff(WebDeskLogOff::Mode mode) {
    window.setWindowTitle(window.captionText);
    window.setWindowIcon(QIcon(QStringLiteral("Bild2.png")));
    if (window.fDefaultWebScreen)
        window.fDefaultWebScreen->clearTrustedApplications();

    bool failed = false;
    bool waitCursor = false;
    if (mode == WebDeskLogOff::atPortal) {
        QString host;
        int port = 0;
        int connectionMode = 0;
        window.getPortalServer(host, port, connectionMode);
        TConnection connection;
        // The user is leaving and the window must not outlast a portal that has gone: the whole
        // exchange gets one short bound, after which the session is left to expire there.
        connection.setDeadline(portalLogoffDeadlineMs);
        int present = 0;
        QDomDocument user;
        window.getUserData(present, user);
        // Without user data the id stays empty, and the logoff then counts as failed because the
        // request cannot name a user.
        const QString userId = present ? TSessionDocuments::userId(user) : QString();
        const std::string portal = qstringToString(host) + ":" + std::to_string(port);
        // The connection is tried before the id is checked, so with both missing the trace names
        // the connection. The portal appears there as host and port, for example "portal:443".
        if (!connection.connect(qstringToString(host), port, connectionMode, 3)) {
            failed = true;
            traceLogoffFailure(__LINE__, portal, lastErrorReason(connection));
        } else if (userId.isEmpty()) {
            failed = true;
            traceLogoffFailure(__LINE__, portal, "no user id");
        } else {
            QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
            waitCursor = true;
            TCRSessionID1 client;
            TShelf shelf;
            std::string response;
            if (client.finishSession(response, TSessionDocuments::portalRequest(userId),
                                     &connection, &shelf)) {
                window.setLoggedIn(false);
            } else {
                failed = true;
                // The description of a failed write is the request itself.
                traceLogoffFailure(__LINE__, portal, lastErrorReason(client, false));
            }
        }
    }

    // Runs whether or not the portal answered, but only after the exchange, which needs the user
    // id from this data. The key is cleansed before clearSessionData drops its document.
    window.clearUserData();
    wipeSessionKey();
    wipePins();
    window.clearSessionData();
    window.clearApplications();
    if (window.fDefaultWebScreen)
        window.fDefaultWebScreen->clearUserData();

    if (failed) {
        // Without a confirmed logoff the session may still be open at the portal: the client
        // ends rather than offer the next user a window that might still be logged on.
        window.setLoggedIn(false);
        // exit only asks the event loop to end and then returns, so the rest of this method still
        // runs, including the restoring of the cursor.
        QCoreApplication::exit(0);
    }

    switch (mode) {
    case WebDeskLogOff::atPortal:
        break;
    case WebDeskLogOff::local:
    case WebDeskLogOff::toCardReady:
    case WebDeskLogOff::toNoSession:
        // The start page replaces whatever the user had open. toNoSession gets its own toolbar,
        // while the other two modes go back to the one for a ready card.
        if (window.fDefaultWebScreen)
            window.fDefaultWebScreen->navigateTo(window.getStartPageURL());
        window.setToolbarMode(mode == WebDeskLogOff::toNoSession ? WebDeskToolbar::noSession
                                                                 : WebDeskToolbar::cardReady);
        break;
    default: // WebDeskLogOff::stoppingConnector and every other value
        if (window.guiConnector) {
            // The activity is set while the connector still runs. After the deletion the pointer
            // must be null, because the signing and renewal code tests it before each use.
            window.guiConnector->setActivity(GuiConnectorActivity::closingSeconds);
            window.guiConnector->stop();
            delete window.guiConnector;
            window.guiConnector = nullptr;
        }
        if (window.fDefaultWebScreen)
            window.widgetStack->setCurrentWidget(window.fDefaultWebScreen);
    }
    if (waitCursor)
        QApplication::restoreOverrideCursor();
}

// Closing the window includes a logoff at the portal, which does all the clearing. Any other mode
// clears the data here without contacting the portal and keeps the window usable.
void TLogonFlows::finishSession(WebDeskFinish::Mode mode) {
    // The card watch is switched off first, before the session it belongs to is taken apart.
    window.maintenanceSetEnabled(0);
    if (mode == WebDeskFinish::closeWindow) {
        window.logOff(WebDeskLogOff::atPortal);
        window.destroy();
    } else {
        window.setToolbarMode(WebDeskToolbar::noSession);
        if (window.fDefaultWebScreen) {
            window.fDefaultWebScreen->clearUserData();
            window.fDefaultWebScreen->clearTrustedApplications();
        }
        window.clearUserData();
        // Same order as in logOff: cleanse the key, then drop the document.
        wipeSessionKey();
        wipePins();
        window.clearSessionData();
        if (window.fDefaultWebScreen) {
            // A logon had pointed the web screen at the portal address; this puts the window's own
            // start page back before the screen is initialised again.
            window.fDefaultWebScreen->setStartPage(window.getStartPageURL());
            window.fDefaultWebScreen->doInit(window.getMaxTabs(), window.maintenanceCardCheck());
            window.widgetStack->setCurrentWidget(window.fDefaultWebScreen);
        }
    }
    window.postToSelf(WebDeskEvent::sessionFinished);
}

// Calls each collected logoff address in turn. A failure does not stop the round: with three
// addresses and the second failing, the third is still called and the result is 0. An empty list
// gives 1.
int TLogonFlows::logOffWebapplications() {
    THTTPAnalyzer analyzer;
    TConnection connection;
    TNetTools reader;
    int result = 1;
    // Walks a copy of the list, so a change to logoffAddresses in the meantime cannot upset the
    // loop.
    for (const QString& address : QStringList(logoffAddresses))
        if (!TLogoffThread::sendLogoff(analyzer, reader, connection, address,
                                       TLogoffThread::Timings()))
            result = 0;
    analyzer.printErrorList();
    return result;
}

// Keeps the application list and takes two things from it: the logoff addresses and the portal's
// start address.
void TLogonFlows::parseApplications(QDomNode node) {
    // The deep copy belongs to applicationsDocument, so it does not depend on the answer the node
    // came from.
    applications = applicationsDocument.importNode(node, true);
    applicationsPresent = 1;
    const QDomElement root = node.toElement();
    const QDomNodeList logoffs = root.elementsByTagName(QStringLiteral("logoff"));
    for (int i = 0; i < logoffs.count(); ++i) {
        const QString address = logoffs.item(i).toElement().text();
        // Empty text is not a valid QUrl and is skipped, as is an address already known. Addresses
        // from several calls add up until clearApplications empties the list.
        if (QUrl(address).isValid() && !logoffAddresses.contains(address))
            logoffAddresses.append(address);
    }
    const QDomNodeList entries = root.elementsByTagName(QStringLiteral("application"));
    for (int i = 0; i < entries.count(); ++i) {
        const QDomNode entry = entries.item(i);
        // Without a "startseite" entry the portal address stays as it was; with several, the last
        // one wins. An entry lacking one of the nested elements sets an empty address.
        if (entry.namedItem(QStringLiteral("name")).toElement().text() != "startseite")
            continue;
        window.setPortalURL(entry.namedItem(QStringLiteral("profile"))
                                .namedItem(QStringLiteral("urls"))
                                .namedItem(QStringLiteral("start"))
                                .toElement()
                                .text());
    }
}

// Hands out a deep clone, so changes by the caller do not reach the stored list. When nothing is
// stored, out becomes a null node and present is 0.
void TLogonFlows::getApplications(int& present, QDomNode& out) {
    present = applicationsPresent;
    out = applicationsPresent ? applications.cloneNode(true) : QDomNode();
}

// Node, flag and addresses go together; an address left behind would be called again by
// logOffWebapplications in the next session.
void TLogonFlows::clearApplications() {
    applications = QDomNode();
    applicationsPresent = 0;
    logoffAddresses.clear();
}

QStringList TLogonFlows::getLogoffAddresses() {
    return logoffAddresses;
}
