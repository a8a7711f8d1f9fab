#include "tstatetables.h"

namespace {
struct BrowserDefault {
    int code;
    int action;
};

constexpr BrowserDefault browserDefaults[] = {
    {1527, 18}, {1528, 19}, {1529, 20}, {1530, 21}, {1531, 22},
    {1532, 23}, {1533, 24}, {1534, 25}, {1535, 26}, {1543, 31},
};

struct Transition {
    int state;
    int code;
    int next;
    int action;
};

// The 85 cells that move the window from step to step.
constexpr Transition transitions[] = {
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
} // namespace

TStateTables::TStateTables() {
    initStateTables();
}

void TStateTables::initStateTables() {
    for (int s = 0; s < stateCount; ++s) {
        nextState[s].fill(0);
        action[s].fill(0);
        for (const BrowserDefault& b : browserDefaults) {
            nextState[s][b.code - firstCode] = s;
            action[s][b.code - firstCode] = b.action;
        }
    }
    for (const Transition& t : transitions) {
        nextState[t.state][t.code - firstCode] = t.next;
        action[t.state][t.code - firstCode] = t.action;
    }
}

int TStateTables::next(int state, int code) const {
    return isState(state) && isCode(code) ? nextState[state][code - firstCode] : 0;
}

int TStateTables::actionOf(int state, int code) const {
    return isState(state) && isCode(code) ? action[state][code - firstCode] : 0;
}

bool TStateTables::isBrowserAction(int action) {
    for (const BrowserDefault& b : browserDefaults)
        if (b.action == action)
            return true;
    return false;
}
