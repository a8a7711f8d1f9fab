/*
 * Pins down the tables that map a state and an event code to a next state and an action. The same
 * content is checked from two separately written lists: one names the states that have a cell for
 * each code, the other gives every transition in plain numbers. Browser events form a third group
 * with the same action in each state, and the transition checks treat their columns apart. A
 * deliberate change to a transition therefore has to be made in the tables and in each list it
 * touches, and the total of 85 may need to follow.
 */
#include "tstatetables.h"
#include "webdeskevents.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {
namespace E = WebDeskEvent;
namespace S = WebDeskState;
namespace A = WebDeskAction;

// These columns are filled alike in every row. The map also serves as a filter, since a browser
// code must not count as a transition.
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

// Both ends are included: range(23, 34) yields twelve states. A start above the end yields an
// empty set.
std::set<int> range(int from, int to) {
    std::set<int> states;
    for (int s = from; s <= to; ++s)
        states.insert(s);
    return states;
}

// Builds the union, so a state named in two parts counts once. For cardRemoved the three ranges
// are 4 to 10, 12 to 14 and 16 to 22, together 17 states; 11 and 15 stay out.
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
            // A browser event never leaves the current state, so the cell holds the row's own
            // number. In row 0 that number is also the empty value, and only the action shows that
            // the cell is filled.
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
            // One non-zero half is enough to count as filled. A cell with an action but no next
            // state, or the reverse, is thus not passed over as empty but fails the checks further
            // down.
            const bool set = t.actionOf(s, code) != 0 || t.next(s, code) != 0;
            const auto cells = cellsOfCode.find(code);
            // A code that is absent from the list must have an empty cell in every state.
            const bool listed = cells != cellsOfCode.end() && cells->second.count(s) != 0;
            EXPECT_EQ(set, listed) << "state " << s << " code " << code;
            if (!set)
                continue;
            ++transitions;
            EXPECT_NE(t.actionOf(s, code), 0) << "state " << s << " code " << code;
            // Next state 0 is what an empty cell holds, so real targets start at 1.
            EXPECT_GE(t.next(s, code), 1) << "state " << s << " code " << code;
            EXPECT_LE(t.next(s, code), S::cardInfoShown) << "state " << s << " code " << code;
            // Row 11 has no transitions of its own, so an event leading there would enter a state
            // that no event leaves.
            EXPECT_NE(t.next(s, code), 11) << "state " << s << " code " << code;
        }
    // The total catches a cell that vanished from the tables and from the list above at the same
    // time, which the comparison cell by cell would accept.
    EXPECT_EQ(transitions, 85);
}

TEST(TStateTables, RowsWithoutTransitionsHoldOnlyTheBrowserDefaults) {
    TStateTables t;
    // These 14 rows and the 21 rows that have transitions, 1 to 22 without 11, make up the states
    // 0 to 34.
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
        // Reads the array itself instead of going through next(), so the column is the code minus
        // firstCode.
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
    // Each pair steps over one edge: the state just below and just above the rows, then the code
    // just below and just above the columns, then a code far away. State 4 is a valid row with
    // transitions, so its zeros must come from the check of the code.
    for (auto [state, code] : {std::pair{-1, 1527}, {35, 1527}, {4, 1499}, {4, 1550}, {4, 0}}) {
        EXPECT_EQ(t.actionOf(state, code), 0);
        EXPECT_EQ(t.next(state, code), 0);
    }
}

TEST(TStateTables, InitStateTablesRestoresTheProgram) {
    TStateTables t;
    const TStateTables fresh;
    // One cell in each table is altered. State 4 normally goes to 5 on code 1516, so 30 is a
    // visible change that initStateTables has to overwrite.
    t.nextState[4][16] = 30;
    t.action[0][27] = 0;
    t.initStateTables();
    // Whole tables are compared with a new object, so refilling must not disturb any other cell
    // either.
    EXPECT_EQ(t.nextState, fresh.nextState);
    EXPECT_EQ(t.action, fresh.action);
}

// Every cell by value: the 85 transitions (state, code -> next state, action) and the browser
// defaults; any other cell is 0 in both tables. An edit of any one cell fails here.
TEST(TStateTables, EveryCellHoldsItsTransitionOrTheBrowserDefault) {
    struct Row {
        int state;
        int code;
        int next;
        int action;
    };
    // The row {5, 1518, 6, 5} means that code 1518 in state 5 leads to state 6 and runs action 5.
    // A row such as {9, 1517, 9, 12} stays in its state but still runs an action, which sets it
    // apart from an empty cell.
    const std::vector<Row> transitions = {
        {1, 1501, 2, 1},    {1, 1502, 3, 2},    {1, 1512, 3, 17},   {2, 1503, 4, 3},
        {2, 1504, 3, 2},    {2, 1512, 3, 2},    {3, 1525, 14, 15},  {4, 1516, 5, 10},
        {4, 1517, 4, 12},   {4, 1520, 3, 2},    {4, 1525, 14, 15},  {5, 1512, 3, 2},
        {5, 1517, 5, 12},   {5, 1518, 6, 5},    {5, 1519, 9, 11},   {5, 1520, 5, 12},
        {6, 1512, 3, 2},    {6, 1515, 7, 6},    {6, 1517, 9, 11},   {6, 1542, 18, 29},
        {7, 1504, 6, 5},    {7, 1509, 8, 7},    {7, 1510, 6, 5},    {7, 1512, 3, 2},
        {7, 1517, 9, 11},   {8, 1505, 10, 8},   {8, 1506, 6, 5},    {8, 1517, 9, 11},
        {9, 1508, 4, 3},    {9, 1512, 3, 2},    {9, 1517, 9, 12},   {9, 1518, 9, 12},
        {9, 1519, 9, 12},   {10, 1507, 9, 11},  {10, 1512, 3, 2},   {10, 1514, 10, 27},
        {10, 1517, 9, 11},  {10, 1521, 6, 5},   {10, 1522, 12, 13}, {10, 1537, 17, 28},
        {10, 1542, 20, 29}, {10, 1544, 22, 32}, {12, 1504, 10, 9},  {12, 1509, 13, 14},
        {12, 1510, 10, 9},  {12, 1517, 9, 11},  {12, 1538, 10, 9},  {13, 1503, 10, 9},
        {13, 1504, 12, 13}, {13, 1517, 9, 11},  {14, 1509, 15, 16}, {14, 1510, 9, 11},
        {14, 1517, 14, 12}, {14, 1520, 14, 12}, {14, 1523, 9, 11},  {15, 1503, 9, 11},
        {15, 1504, 9, 11},  {16, 1505, 10, 8},  {16, 1506, 6, 5},   {16, 1517, 9, 11},
        {17, 1504, 10, 8},  {17, 1509, 16, 7},  {17, 1510, 10, 8},  {17, 1512, 3, 2},
        {17, 1517, 9, 11},  {17, 1538, 10, 8},  {18, 1504, 6, 5},   {18, 1509, 19, 30},
        {18, 1510, 6, 5},   {18, 1517, 9, 11},  {18, 1523, 6, 5},   {19, 1503, 6, 5},
        {19, 1504, 6, 5},   {19, 1517, 9, 11},  {20, 1504, 10, 9},  {20, 1509, 21, 30},
        {20, 1510, 10, 9},  {20, 1517, 9, 11},  {20, 1523, 10, 9},  {21, 1503, 10, 9},
        {21, 1504, 10, 9},  {21, 1517, 9, 11},  {22, 1510, 10, 9},  {22, 1517, 9, 11},
        {22, 1544, 22, 32},
    };
    ASSERT_EQ(transitions.size(), 85u);

    std::map<std::pair<int, int>, std::pair<int, int>> expected;
    // The browser defaults go in first, so that a transition listed in one of their columns
    // collides with them below.
    for (int s = 0; s < TStateTables::stateCount; ++s)
        for (const auto& [code, action] : browserActions)
            expected[{s, code}] = {s, action};
    for (const Row& row : transitions) {
        // emplace keeps the entry that is already there and returns false, so a repeated state and
        // code is reported instead of silently replacing the earlier row.
        const bool fresh =
            expected.emplace(std::pair{row.state, row.code}, std::pair{row.next, row.action})
                .second;
        EXPECT_TRUE(fresh) << "listed twice or in a browser column: " << row.state << " "
                           << row.code;
    }

    TStateTables t;
    for (int s = 0; s < TStateTables::stateCount; ++s)
        for (int code = 1500; code < 1550; ++code) {
            // A cell missing from the map is expected to be 0 in both tables, so unwanted extra
            // cells fail just as changed ones do.
            const auto cell = expected.find({s, code});
            const std::pair<int, int> want =
                cell != expected.end() ? cell->second : std::pair{0, 0};
            EXPECT_EQ(t.next(s, code), want.first) << "state " << s << " code " << code;
            EXPECT_EQ(t.actionOf(s, code), want.second) << "state " << s << " code " << code;
        }
}
