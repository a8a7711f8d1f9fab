/*
 * Holds the window's state machine as data: two tables, indexed by state and event code, give the
 * state that follows and the action to run. The constructor fills them from the two lists below,
 * first the browser events that are handled alike in each state, then the single transitions.
 * After that next and actionOf are plain lookups, which a caller makes with the same state and
 * code to get both halves of one cell. A cell that neither list fills holds 0 in both tables.
 */
#include "tstatetables.h"

#include "webdeskevents.h"

namespace {
namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;

// A browser event whose action is the same in each state and which leaves the state as it is.
struct BrowserDefault {
    int code;
    int action;
};

// A row added here takes effect in each state and also makes its action count for isBrowserAction.
// Its code must lie in the tables' code range, because the filling loop does not check it.
constexpr BrowserDefault browserDefaults[] = {
    {E::browserMenuModeChanged, A::browserMenuMode},
    {E::browserForward, A::browserForward},
    {E::browserBack, A::browserBack},
    {E::browserHome, A::browserHome},
    {E::browserStop, A::browserStop},
    {E::browserCloseTab, A::browserCloseTab},
    {E::browserGoTo, A::browserGoTo},
    {E::browserUnused, A::browserUnused},
    {E::browserPrint, A::browserPrint},
    {E::browserLocationChanged, A::browserLocation},
};

// One cell of the tables: in state, the event code leads to next and runs action. For example, in
// waitingForCard the event cardInserted leads to identifying and runs identifyCard. A pair without
// a row stays 0, as errorMessage does in authenticating.
struct Transition {
    // The state also remembers where a step returns to. Changing the PIN uses the same two actions
    // before and after logon, but pinChangePage and changingPin lead back to cardReady,
    // loggedOnPinChangePage and loggedOnChangingPin back to loggedOn.
    int state;
    // The same event may mean different things by state: cardRemoved ends the session from
    // cardReady or loggedOn, but changes nothing in waitingForCard or settingsPage.
    int code;
    // A row that keeps the state must name that state again, as the rows with the action stay do;
    // 0 would read like an empty cell.
    int next;
    // Rows with the same next may differ here: an aborted signingPage returns to loggedOn with
    // backToLoggedOn, an aborted renewalPinPage with loggedOn.
    int action;
};

// The 85 cells that move the window from step to step.
constexpr Transition transitions[] = {
    {S::starting, E::initialised, S::initialised, A::start},
    {S::starting, E::startFailed, S::error, A::reportError},
    {S::starting, E::errorMessage, S::error, A::reportStartError},
    {S::initialised, E::stepDone, S::waitingForCard, A::waitForCard},
    {S::initialised, E::stepFailed, S::error, A::reportError},
    {S::initialised, E::errorMessage, S::error, A::reportError},
    {S::error, E::settingsWanted, S::settingsPage, A::showSettings},
    {S::waitingForCard, E::cardInserted, S::identifying, A::identifyCard},
    {S::waitingForCard, E::cardRemoved, S::waitingForCard, A::stay},
    {S::waitingForCard, E::readerError, S::error, A::reportError},
    {S::waitingForCard, E::settingsWanted, S::settingsPage, A::showSettings},
    {S::identifying, E::errorMessage, S::error, A::reportError},
    {S::identifying, E::cardRemoved, S::identifying, A::stay},
    {S::identifying, E::cardRecognised, S::cardReady, A::toCardReady},
    {S::identifying, E::cardNotRecognised, S::finishingSession, A::finishSession},
    {S::identifying, E::readerError, S::identifying, A::stay},
    {S::cardReady, E::errorMessage, S::error, A::reportError},
    {S::cardReady, E::logonWanted, S::logonPinPage, A::showPinPage},
    {S::cardReady, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::cardReady, E::pinChangeWanted, S::pinChangePage, A::showPinChangePage},
    {S::logonPinPage, E::stepFailed, S::cardReady, A::toCardReady},
    {S::logonPinPage, E::pageOk, S::authenticating, A::authenticate},
    {S::logonPinPage, E::pageAborted, S::cardReady, A::toCardReady},
    {S::logonPinPage, E::errorMessage, S::error, A::reportError},
    {S::logonPinPage, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::authenticating, E::logonSucceeded, S::loggedOn, A::loggedOn},
    {S::authenticating, E::logonFailed, S::cardReady, A::toCardReady},
    {S::authenticating, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::finishingSession, E::sessionFinished, S::waitingForCard, A::waitForCard},
    {S::finishingSession, E::errorMessage, S::error, A::reportError},
    {S::finishingSession, E::cardRemoved, S::finishingSession, A::stay},
    {S::finishingSession, E::cardRecognised, S::finishingSession, A::stay},
    {S::finishingSession, E::cardNotRecognised, S::finishingSession, A::stay},
    {S::loggedOn, E::sessionLost, S::finishingSession, A::finishSession},
    {S::loggedOn, E::errorMessage, S::error, A::reportError},
    {S::loggedOn, E::startGuiConnector, S::loggedOn, A::startGuiConnector},
    {S::loggedOn, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::loggedOn, E::portalLogoffWanted, S::cardReady, A::toCardReady},
    {S::loggedOn, E::guiSignatureRequest, S::signingPage, A::showSignatureRequest},
    {S::loggedOn, E::guiAuthenticationRequest, S::renewalPinPage, A::showRenewalPinPage},
    {S::loggedOn, E::pinChangeWanted, S::loggedOnPinChangePage, A::showPinChangePage},
    {S::loggedOn, E::cardInfoWanted, S::cardInfoShown, A::showCardInfo},
    {S::signingPage, E::stepFailed, S::loggedOn, A::backToLoggedOn},
    {S::signingPage, E::pageOk, S::signing, A::sign},
    {S::signingPage, E::pageAborted, S::loggedOn, A::backToLoggedOn},
    {S::signingPage, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::signingPage, E::timeOut, S::loggedOn, A::backToLoggedOn},
    {S::signing, E::stepDone, S::loggedOn, A::backToLoggedOn},
    {S::signing, E::stepFailed, S::signingPage, A::showSignatureRequest},
    {S::signing, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::settingsPage, E::pageOk, S::savingSettings, A::saveSettings},
    {S::settingsPage, E::pageAborted, S::finishingSession, A::finishSession},
    {S::settingsPage, E::cardRemoved, S::settingsPage, A::stay},
    {S::settingsPage, E::readerError, S::settingsPage, A::stay},
    {S::settingsPage, E::pageClosed, S::finishingSession, A::finishSession},
    {S::savingSettings, E::stepDone, S::finishingSession, A::finishSession},
    {S::savingSettings, E::stepFailed, S::finishingSession, A::finishSession},
    {S::renewing, E::logonSucceeded, S::loggedOn, A::loggedOn},
    {S::renewing, E::logonFailed, S::cardReady, A::toCardReady},
    {S::renewing, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::renewalPinPage, E::stepFailed, S::loggedOn, A::loggedOn},
    {S::renewalPinPage, E::pageOk, S::renewing, A::authenticate},
    {S::renewalPinPage, E::pageAborted, S::loggedOn, A::loggedOn},
    {S::renewalPinPage, E::errorMessage, S::error, A::reportError},
    {S::renewalPinPage, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::renewalPinPage, E::timeOut, S::loggedOn, A::loggedOn},
    {S::pinChangePage, E::stepFailed, S::cardReady, A::toCardReady},
    {S::pinChangePage, E::pageOk, S::changingPin, A::changePin},
    {S::pinChangePage, E::pageAborted, S::cardReady, A::toCardReady},
    {S::pinChangePage, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::pinChangePage, E::pageClosed, S::cardReady, A::toCardReady},
    {S::changingPin, E::stepDone, S::cardReady, A::toCardReady},
    {S::changingPin, E::stepFailed, S::cardReady, A::toCardReady},
    {S::changingPin, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::loggedOnPinChangePage, E::stepFailed, S::loggedOn, A::backToLoggedOn},
    {S::loggedOnPinChangePage, E::pageOk, S::loggedOnChangingPin, A::changePin},
    {S::loggedOnPinChangePage, E::pageAborted, S::loggedOn, A::backToLoggedOn},
    {S::loggedOnPinChangePage, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::loggedOnPinChangePage, E::pageClosed, S::loggedOn, A::backToLoggedOn},
    {S::loggedOnChangingPin, E::stepDone, S::loggedOn, A::backToLoggedOn},
    {S::loggedOnChangingPin, E::stepFailed, S::loggedOn, A::backToLoggedOn},
    {S::loggedOnChangingPin, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::cardInfoShown, E::pageAborted, S::loggedOn, A::backToLoggedOn},
    {S::cardInfoShown, E::cardRemoved, S::finishingSession, A::finishSession},
    {S::cardInfoShown, E::cardInfoWanted, S::cardInfoShown, A::showCardInfo},
};
} // namespace

TStateTables::TStateTables() {
    initStateTables();
}

// The order matters: each row is cleared, then given the browser defaults, and the transitions are
// written last, so that a transition would win over a default for the same cell. Running it again
// gives the same tables.
void TStateTables::initStateTables() {
    for (int s = 0; s < stateCount; ++s) {
        nextState[s].fill(0);
        action[s].fill(0);
        for (const BrowserDefault& b : browserDefaults) {
            // States index the tables directly, codes are shifted by firstCode, so neighbouring
            // codes such as cardInserted and cardRemoved (1516 and 1517) take neighbouring
            // columns. Storing s keeps the window in its state.
            nextState[s][b.code - firstCode] = s;
            action[s][b.code - firstCode] = b.action;
        }
    }
    // If two rows named the same state and code, the later one would silently replace the earlier.
    // As with the defaults, state and code are used as indexes unchecked, so each row must keep
    // within the tables' ranges.
    for (const Transition& t : transitions) {
        nextState[t.state][t.code - firstCode] = t.next;
        action[t.state][t.code - firstCode] = t.action;
    }
}

// Both range checks run before the tables are indexed, so an unknown state or code gives 0 instead
// of a read outside the array. The caller cannot tell that 0 from an empty cell's.
int TStateTables::next(int state, int code) const {
    return isState(state) && isCode(code) ? nextState[state][code - firstCode] : 0;
}

// Answers for the cell that next reads: signing with stepFailed gives showSignatureRequest here
// and signingPage there.
int TStateTables::actionOf(int state, int code) const {
    return isState(state) && isCode(code) ? action[state][code - firstCode] : 0;
}

// Searches the list of defaults and not the tables, so the answer does not depend on a state. The
// parameter hides the table of the same name.
bool TStateTables::isBrowserAction(int action) {
    for (const BrowserDefault& b : browserDefaults)
        if (b.action == action)
            return true;
    return false;
}
