#include "tstatetables.h"
#include "webdeskevents.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {
namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;

const std::map<int, int> browserActions = {{E::browserMenuModeChanged, A::browserMenuMode},
                                           {E::browserForward, A::browserForward},
                                           {E::browserBack, A::browserBack},
                                           {E::browserHome, A::browserHome},
                                           {E::browserStop, A::browserStop},
                                           {E::browserCloseTab, A::browserCloseTab},
                                           {E::browserGoTo, A::browserGoTo},
                                           {E::browserUnused, A::browserUnused},
                                           {E::browserPrint, A::browserPrint},
                                           {E::browserLocationChanged, A::browserLocation}};

std::set<int> range(int from, int to) {
    std::set<int> states;
    for (int s = from; s <= to; ++s)
        states.insert(s);
    return states;
}

std::set<int> join(std::initializer_list<std::set<int>> parts) {
    std::set<int> all;
    for (const auto& p : parts)
        all.insert(p.begin(), p.end());
    return all;
}

// For each code with transition cells: the states that have one, as the table of event codes
// lists them (independent of how the tables are filled).
const std::map<int, std::set<int>> cellsOfCode = {
    {E::initialised, {S::starting}},
    {E::startFailed, {S::starting}},
    {E::stepDone,
     {S::initialised, S::signing, S::savingSettings, S::changingPin, S::loggedOnChangingPin}},
    {E::stepFailed,
     {S::initialised, S::logonPinPage, S::signingPage, S::signing, S::savingSettings,
      S::renewalPinPage, S::pinChangePage, S::changingPin, S::loggedOnPinChangePage,
      S::loggedOnChangingPin}},
    {E::logonSucceeded, {S::authenticating, S::renewing}},
    {E::logonFailed, {S::authenticating, S::renewing}},
    {E::sessionLost, {S::loggedOn}},
    {E::sessionFinished, {S::finishingSession}},
    {E::pageOk,
     {S::logonPinPage, S::signingPage, S::settingsPage, S::renewalPinPage, S::pinChangePage,
      S::loggedOnPinChangePage}},
    {E::pageAborted,
     {S::logonPinPage, S::signingPage, S::settingsPage, S::renewalPinPage, S::pinChangePage,
      S::loggedOnPinChangePage, S::cardInfoShown}},
    {E::errorMessage,
     {S::starting, S::initialised, S::identifying, S::cardReady, S::logonPinPage,
      S::finishingSession, S::loggedOn, S::renewalPinPage}},
    {E::startGuiConnector, {S::loggedOn}},
    {E::logonWanted, {S::cardReady}},
    {E::cardInserted, {S::waitingForCard}},
    {E::cardRemoved,
     join({range(S::waitingForCard, S::loggedOn), range(S::signingPage, S::settingsPage),
           range(S::renewing, S::cardInfoShown)})},
    {E::cardRecognised, {S::identifying, S::finishingSession}},
    {E::cardNotRecognised, {S::identifying, S::finishingSession}},
    {E::readerError, {S::waitingForCard, S::identifying, S::settingsPage}},
    {E::portalLogoffWanted, {S::loggedOn}},
    {E::guiSignatureRequest, {S::loggedOn}},
    {E::pageClosed, {S::settingsPage, S::pinChangePage, S::loggedOnPinChangePage}},
    {E::settingsWanted, {S::error, S::waitingForCard}},
    {E::guiAuthenticationRequest, {S::loggedOn}},
    {E::timeOut, {S::signingPage, S::renewalPinPage}},
    {E::pinChangeWanted, {S::cardReady, S::loggedOn}},
    {E::cardInfoWanted, {S::loggedOn, S::cardInfoShown}},
};
} // namespace

TEST(TStateTables, EveryRowCarriesTheBrowserDefaults) {
    TStateTables t;
    for (int s = 0; s < TStateTables::stateCount; ++s)
        for (const auto& [code, action] : browserActions) {
            EXPECT_EQ(t.actionOf(s, code), action) << "state " << s << " code " << code;
            EXPECT_EQ(t.next(s, code), s) << "state " << s << " code " << code;
        }
}

TEST(TStateTables, TransitionCellsAreExactlyTheListedOnes) {
    TStateTables t;
    int transitions = 0;
    for (int s = 0; s < TStateTables::stateCount; ++s)
        for (int code = 1500; code < 1550; ++code) {
            if (browserActions.count(code))
                continue;
            const bool set = t.actionOf(s, code) != 0 || t.next(s, code) != 0;
            const auto cells = cellsOfCode.find(code);
            const bool listed = cells != cellsOfCode.end() && cells->second.count(s) != 0;
            EXPECT_EQ(set, listed) << "state " << s << " code " << code;
            if (!set)
                continue;
            ++transitions;
            EXPECT_NE(t.actionOf(s, code), 0) << "state " << s << " code " << code;
            EXPECT_GE(t.next(s, code), 1) << "state " << s << " code " << code;
            EXPECT_LE(t.next(s, code), S::cardInfoShown) << "state " << s << " code " << code;
            EXPECT_NE(t.next(s, code), 11) << "state " << s << " code " << code;
        }
    EXPECT_EQ(transitions, 85);
}

TEST(TStateTables, RowsWithoutTransitionsHoldOnlyTheBrowserDefaults) {
    TStateTables t;
    for (int s : join({{0, 11}, range(23, 34)}))
        for (int code = 1500; code < 1550; ++code) {
            if (!browserActions.count(code)) {
                EXPECT_EQ(t.actionOf(s, code) + t.next(s, code), 0) << s << " " << code;
            }
        }
}

TEST(TStateTables, GuiRequestColumnsLeadOnlyFromTheLoggedOnState) {
    TStateTables t;
    for (int s = 0; s < TStateTables::stateCount; ++s) {
        EXPECT_EQ(t.nextState[s][E::guiSignatureRequest - TStateTables::firstCode],
                  s == S::loggedOn ? S::signingPage : 0)
            << s;
        EXPECT_EQ(t.nextState[s][E::guiAuthenticationRequest - TStateTables::firstCode],
                  s == S::loggedOn ? S::renewalPinPage : 0)
            << s;
    }
}

TEST(TStateTables, OutsideTheTablesEverythingIsZero) {
    TStateTables t;
    for (auto [state, code] : {std::pair{-1, 1527}, {35, 1527}, {4, 1499}, {4, 1550}, {4, 0}}) {
        EXPECT_EQ(t.actionOf(state, code), 0);
        EXPECT_EQ(t.next(state, code), 0);
    }
}

TEST(TStateTables, InitStateTablesRestoresTheProgram) {
    TStateTables t;
    const TStateTables fresh;
    t.nextState[4][16] = 30;
    t.action[0][27] = 0;
    t.initStateTables();
    EXPECT_EQ(t.nextState, fresh.nextState);
    EXPECT_EQ(t.action, fresh.action);
}
