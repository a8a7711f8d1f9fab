#pragma once

// The words of the main window's state machine: the codes that pages, threads and flows post in
// a TPXUserEvent, the window's states, the actions of the state tables, and the modes its
// actions hand to the window's flows. The numbers travel in events, index the tables and select
// the window's operations, so they never change; plain enums keep them usable as ints.

namespace WebDeskEvent {
enum Code : int {
    signedWithoutConnector = 1500, // the signing flow ended with no gui server to answer
    initialised = 1501,
    startFailed = 1502, // nobody posts it; its cell leads from the start to the error state
    stepDone = 1503,    // also: a reader was found
    stepFailed = 1504,  // text: a message or empty; also: no reader
    logonSucceeded = 1505,
    logonFailed = 1506,
    sessionLost = 1507, // nobody posts it; its cell finishes the logged-on session
    sessionFinished = 1508,
    pageOk = 1509, // text: the settings page's document, else empty
    pageAborted = 1510,
    errorMessage = 1512,      // text: the message, may be empty
    startGuiConnector = 1514, // delivered at once by the web screen
    logonWanted = 1515,
    cardInserted = 1516,
    cardRemoved = 1517, // also: the card was changed
    cardRecognised = 1518,
    cardNotRecognised = 1519,
    readerError = 1520,
    portalLogoffWanted = 1521,  // nobody posts it; its cell logs off at the portal
    guiSignatureRequest = 1522, // never posted: the gui request reads the next state of its column
    pageClosed = 1523, // nobody posts it; its cells leave the settings and PIN-change pages
    settingsWanted = 1525,
    browserMenuModeChanged = 1527,
    browserForward = 1528,
    browserBack = 1529,
    browserHome = 1530,
    browserStop = 1531,
    browserCloseTab = 1532,
    browserGoTo = 1533, // text: the address, or empty for the address line's
    browserUnused = 1534,
    browserPrint = 1535,
    guiAuthenticationRequest = 1537, // never posted, like guiSignatureRequest
    timeOut = 1538,                  // of the PIN or signing page
    favouriteAdd = 1540,             // to the web screen, not to the window
    favouriteOrganise = 1541,        // to the web screen, not to the window
    pinChangeWanted = 1542,
    browserLocationChanged = 1543, // text: the new address
    cardInfoWanted = 1544,
};
} // namespace WebDeskEvent

namespace WebDeskState {
enum Id : int {
    none = 0, // only a gui request outside the logged-on state leads here
    starting = 1,
    initialised = 2,
    error = 3,
    waitingForCard = 4,
    identifying = 5,
    cardReady = 6,
    logonPinPage = 7,
    authenticating = 8,
    finishingSession = 9,
    loggedOn = 10,
    withoutCells = 11, // no cell leads here; in it only the browser actions run
    signingPage = 12,
    signing = 13,
    settingsPage = 14,
    savingSettings = 15,
    renewing = 16,
    renewalPinPage = 17,
    pinChangePage = 18,
    changingPin = 19,
    loggedOnPinChangePage = 20,
    loggedOnChangingPin = 21,
    cardInfoShown = 22,
};
} // namespace WebDeskState

namespace WebDeskAction {
enum Id : int {
    nothing = 0,
    start = 1,
    reportError = 2,
    waitForCard = 3,
    toCardReady = 5,
    showPinPage = 6,
    authenticate = 7,
    loggedOn = 8,
    backToLoggedOn = 9,
    identifyCard = 10,
    finishSession = 11,
    stay = 12,
    showSignatureRequest = 13,
    sign = 14,
    showSettings = 15,
    saveSettings = 16,
    reportStartError = 17,
    browserMenuMode = 18,
    browserForward = 19,
    browserBack = 20,
    browserHome = 21,
    browserStop = 22,
    browserCloseTab = 23,
    browserGoTo = 24,
    browserUnused = 25,
    browserPrint = 26,
    startGuiConnector = 27,
    showRenewalPinPage = 28,
    showPinChangePage = 29,
    changePin = 30,
    browserLocation = 31,
    showCardInfo = 32,
};
} // namespace WebDeskAction

// How the window shows a message (showMessage).
namespace WebDeskMessage {
enum Mode : int {
    boxThenStartPage = 0, // a box, then the web screen starts afresh on the start page
    box = 1,              // a box, then the web screen as it stands
    infoPage = 3,         // the information page; so does every other value
};
} // namespace WebDeskMessage

// Which buttons of the toolbar are on (setToolbarMode); other values change nothing.
namespace WebDeskToolbar {
enum Mode : int {
    noSession = 0,
    cardReady = 1, // a recognised card before the logon
    loggedOn = 2,
    pageToFinish = 3, // a PIN, settings or message page the user must finish first
};
} // namespace WebDeskToolbar

// How the window ends a session (logOff). Each clears the session's documents.
namespace WebDeskLogOff {
enum Mode : int {
    atPortal = 0,          // tells the portal, and the client ends when that fails
    local = 1,             // then the start page, with the toolbar for a recognised card
    toCardReady = 2,       // the same; the state machine's roads back to the ready card
    toNoSession = 20,      // then the start page, with the toolbar without a session
    stoppingConnector = 3, // so does every other value: the gui-server connector goes
};
} // namespace WebDeskLogOff

// How the window finishes a session (finishSession).
namespace WebDeskFinish {
enum Mode : int {
    nextCard = 0,    // back to waiting for a card; so does every other value but 1
    closeWindow = 1, // log off at the portal and tear the window down
};
} // namespace WebDeskFinish

// Why the window enters its logged-in mode (activateLoggedInMode).
namespace WebDeskLoggedIn {
enum Mode : int {
    afterLogon = 0,   // a new connector for the session, the web screen set up afresh
    backFromPage = 1, // a page of the logged-in mode closed: the toolbar and the web screen
    afterRenewal = 2, // a new connector for the renewed session
};
} // namespace WebDeskLoggedIn

// The gui-server connector's inactivity time-outs, in seconds (TGUIConnector::setActivity).
namespace GuiConnectorActivity {
constexpr int busySeconds = 100;  // a request taken up, or the connector started
constexpr int closingSeconds = 1; // an answer handed over, or the connector about to stop
} // namespace GuiConnectorActivity
