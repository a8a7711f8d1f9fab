#include "tstatetables.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {
const std::map<int, int> browserActions = {{1527, 18}, {1528, 19}, {1529, 20}, {1530, 21},
                                           {1531, 22}, {1532, 23}, {1533, 24}, {1534, 25},
                                           {1535, 26}, {1543, 31}};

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
    {1501, {1}},
    {1502, {1}},
    {1503, {2, 13, 15, 19, 21}},
    {1504, {2, 7, 12, 13, 15, 17, 18, 19, 20, 21}},
    {1505, {8, 16}},
    {1506, {8, 16}},
    {1507, {10}},
    {1508, {9}},
    {1509, {7, 12, 14, 17, 18, 20}},
    {1510, {7, 12, 14, 17, 18, 20, 22}},
    {1512, {1, 2, 5, 6, 7, 9, 10, 17}},
    {1514, {10}},
    {1515, {6}},
    {1516, {4}},
    {1517, join({range(4, 10), range(12, 14), range(16, 22)})},
    {1518, {5, 9}},
    {1519, {5, 9}},
    {1520, {4, 5, 14}},
    {1521, {10}},
    {1522, {10}},
    {1523, {14, 18, 20}},
    {1525, {3, 4}},
    {1537, {10}},
    {1538, {12, 17}},
    {1542, {6, 10}},
    {1544, {10, 22}},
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
            EXPECT_LE(t.next(s, code), 22) << "state " << s << " code " << code;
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
        EXPECT_EQ(t.nextState[s][22], s == 10 ? 12 : 0) << s;
        EXPECT_EQ(t.nextState[s][37], s == 10 ? 17 : 0) << s;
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
